#include "kelto/file_helpers.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The file is only read: a failed close loses nothing.
struct ReadStreamCloser {
    void operator()(FILE *stream) const { (void)fclose(stream); }
};

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

}  // namespace

int read_first_line(char *buffer, unsigned size, const char *path)
{
    std::unique_ptr<FILE, ReadStreamCloser> file(fopen(path, "re"));
    if (!file) {
        print_error(0, "Unable to open file %s: %s\n", path, strerror(errno));
        return -1;
    }

    char *raw = nullptr;
    std::size_t capacity = 0;
    const ssize_t got = getline(&raw, &capacity, file.get());
    std::unique_ptr<char, FreeDeleter> line(raw);  // getline may allocate even when it fails
    if (got < 0) {
        // End of file before any byte is an empty value; anything else
        // (a read error, no memory for the line) is a failure.
        if (feof(file.get()) && !ferror(file.get())) {
            std::memset(buffer, 0, size);
            return 0;
        }
        print_error(0, "Unable to read line from file: %s\n", path);
        return -1;
    }
    file.reset();

    const char *value = trim_space(line.get());
    const std::size_t length = std::strlen(value);
    if (length >= size) {
        errno = 0;  // no call failed: the message must not carry an older error
        print_error(0, "The buffer too short\n");
        return -1;
    }
    std::memcpy(buffer, value, length);
    std::memset(buffer + length, 0, size - length);
    return 0;
}
