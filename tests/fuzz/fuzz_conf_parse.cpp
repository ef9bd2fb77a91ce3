// conf_parse_file on a file of fuzzed content, against a plain restatement
// of the format: which lines define what, the last definition winning.
//
// Input: the file's content.
#include "fuzz_input.h"
#include "fuzz_quiet_log.h"
#include "kelto/conf_table.h"
#include "kelto/unique_fd.h"

#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using kcpfuzz::require;

namespace {

// Blanks and name characters as the C locale has them, which is the one
// the fuzzer runs in.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The definition on one line (without its newline), if it holds one.
void define(std::string_view line, std::map<std::string, std::string> &expected)
{
    line = trim(line);
    std::size_t name_end = 0;
    while (name_end < line.size() && name_char(line[name_end])) {
        ++name_end;
    }
    if (name_end == 0 || name_end == line.size() || !blank(line[name_end])) {
        return;  // comment, blank, or no name followed by a blank
    }
    const std::string_view value = trim(line.substr(name_end).substr(0, line.find('#', name_end) - name_end));
    if (!value.empty()) {
        expected[std::string(line.substr(0, name_end))] = std::string(value);
    }
}

std::map<std::string, std::string> expected_definitions(std::string_view content)
{
    std::map<std::string, std::string> expected;
    while (!content.empty()) {
        const std::size_t newline = content.find('\n');
        define(content.substr(0, newline), expected);
        content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
    }
    return expected;
}

// One file in memory for every run, rewritten each time; the parser opens
// it by name like any other file.
struct MemoryFile {
    kelto::UniqueFd fd{memfd_create("kcp.conf", MFD_CLOEXEC)};
    std::string path = "/proc/self/fd/" + std::to_string(fd.get());

    void rewrite(std::string_view content) const
    {
        require(fd.valid() && ftruncate(fd.get(), 0) == 0);
        require(pwrite(fd.get(), content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kcpfuzz::quiet_log();
    const kcpfuzz::Input input(data, size);
    static const MemoryFile file;
    file.rewrite(input.rest());

    conf_table table;
    require(conf_parse_file(file.path.c_str(), table) == 0);
    require(table.sorted);
    require(table.capacity >= table.entries.size());

    const std::map<std::string, std::string> expected = expected_definitions(input.rest());
    require(table.entries.size() == expected.size());
    auto want = expected.begin();
    for (const conf_entry &entry : table.entries) {
        // Sorted, unique, and exactly the definitions the format allows.
        require(entry.name == want->first && entry.value == want->second);
        // Every value is one line, without its blanks and comment.
        require(!entry.value.empty() && entry.value.find_first_of("\n#") == std::string::npos);
        require(!blank(entry.value.front()) && !blank(entry.value.back()));
        require(conf_table_find(entry.name, table) == entry.value.c_str());
        ++want;
    }
    return 0;
}
