// Reports in a child's name when the child could not be started: the line
// it would have written to its standard error before ending with 255.
#pragma once

#include <cstdio>
#include <unistd.h>

namespace kelto::detail {

// Formats into a stack buffer and writes it to fd in one write; nothing
// when fd is negative (a child whose standard error was /dev/null).
template <typename... Args>
void report_for_child(int fd, const char *format, Args... args)
{
    if (fd < 0) {
        return;
    }
    char text[4096];
    int len = snprintf(text, sizeof text, format, args...);
    if (len > 0) {
        std::size_t size = static_cast<std::size_t>(len) < sizeof text ? static_cast<std::size_t>(len)
                                                                         : sizeof text - 1;
        (void)!write(fd, text, size);  // the child's words; nobody to tell when they are lost
    }
}

}  // namespace kelto::detail
