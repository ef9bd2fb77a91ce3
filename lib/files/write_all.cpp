#include "kelto/file_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

std::optional<std::string> read_up_to(int fd, std::size_t most)
{
    std::string text;
    char chunk[16384];
    while (text.size() < most) {
        const ssize_t got = read(fd, chunk, std::min(sizeof chunk, most - text.size()));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

std::optional<std::string> read_all(int fd)
{
    return read_up_to(fd, SIZE_MAX);
}
