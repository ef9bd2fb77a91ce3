/*
 * Loops over write or read until all the data is written or the input ends, retrying on EINTR;
 * read_at_most refuses input longer than its limit, and read_all sets no practical limit.
 */
#include "kelto/file_helpers.h"

#include <cerrno>
#include <limits>
#include <unistd.h>

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::string> read_all(int fd)
{
    return read_at_most(fd, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> read_at_most(int fd, std::size_t limit)
{
    std::string text;
    char chunk[16384];
    for (;;) {
        // One byte past the limit tells that there is more.
        const std::size_t left = limit - text.size();
        const ssize_t got = read(fd, chunk, left < sizeof chunk ? left + 1 : sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        // With limit 10 and 10 bytes held, left is 0 and the read asks for 1 byte; getting it
        // means more than 10 bytes, so the result is EFBIG.
        if (static_cast<std::size_t>(got) > left) {
            errno = EFBIG;
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}
