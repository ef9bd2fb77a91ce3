#include "kelto/conf_table.h"
#include "kelto/log.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct FileCloser {
    void operator()(FILE *file) const { (void)fclose(file); }  // read-only: nothing is lost on a failed close
};
using File = std::unique_ptr<FILE, FileCloser>;

// The buffer getline(3) allocates and grows.
struct LineBuffer {
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { std::free(data); }
    char *data = nullptr;
    std::size_t size = 0;
};

// The C library's character classes decide what is blank and what may be
// part of a name; the cast keeps bytes above 127 away from negative values.
bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_name_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::size_t skip_spaces(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && is_space(line[pos])) {
        ++pos;
    }
    return pos;
}

bool ends_definition(std::string_view line, std::size_t pos)
{
    return pos >= line.size() || line[pos] == '#';
}

// Stores the definition on one line, or logs why the line is invalid.
// -1 only when storing fails (errno set).
int parse_line(std::string_view line, conf_table &table)
{
    std::size_t pos = skip_spaces(line, 0);
    if (ends_definition(line, pos)) {
        return 0;  // blank or comment
    }

    const std::size_t name_start = pos;
    while (pos < line.size() && is_name_char(line[pos])) {
        ++pos;
    }
    const std::string_view name = line.substr(name_start, pos - name_start);
    if (pos >= line.size() || !is_space(line[pos])) {
        const std::string definition(line.substr(name_start));
        kelto_log(KELTO_LOG_CONF, "Invalid variable definition %s\nExpected a space after variable name\n",
                  definition.c_str());
        return 0;
    }

    const std::size_t value_start = skip_spaces(line, pos + 1);
    if (ends_definition(line, value_start)) {
        const std::string definition(line.substr(name_start));
        kelto_log(KELTO_LOG_CONF, "Invalid variable definition %s\nExpected a value", definition.c_str());
        return 0;
    }
    std::size_t value_end = line.find('#', value_start);
    if (value_end == std::string_view::npos) {
        value_end = line.size();
    }
    while (value_end > value_start && is_space(line[value_end - 1])) {
        --value_end;
    }
    return conf_table_set(name, line.substr(value_start, value_end - value_start), table);
}

}  // namespace

int conf_parse_file(const char *path, conf_table &table)
{
    if (conf_table_reserve(table) != 0) {
        return -1;
    }

    File file(fopen(path, "rte"));  // "e": the descriptor must not reach children
    if (!file) {
        const int saved = errno;
        kelto_log(KELTO_LOG_CONF, "unable to open configuration file %s: %s\n", path, strerror(saved));
        errno = saved;
        return -1;
    }

    LineBuffer line;
    int failure = 0;
    for (ssize_t len; (len = getline(&line.data, &line.size, file.get())) >= 0;) {
        if (parse_line(std::string_view(line.data, static_cast<std::size_t>(len)), table) != 0) {
            failure = errno;
            break;
        }
    }
    if (failure == 0) {
        const int read_errno = errno;
        const bool read_failed = ferror(file.get()) != 0;
        conf_table_sort(table);
        if (!read_failed) {
            return 0;
        }
        failure = read_errno != 0 ? read_errno : EIO;
        kelto_log(KELTO_LOG_CONF, "Unable to read configuration file: %s", strerror(failure));
    }
    // Closed before errno is set: fclose may change it.
    file.reset();
    errno = failure;
    return -1;
}
