// Reporting from a forked child: only async-signal-safe calls after fork.
#pragma once

#include <cstdio>
#include <unistd.h>

namespace kelto::detail {

// Formats into a stack buffer and writes it to descriptor 2 in one write.
// Used only between fork and exec, where stdio buffers copied from the
// parent must not be touched.
template <typename... Args>
void child_report(const char *format, Args... args)
{
    char text[4096];
    int len = snprintf(text, sizeof text, format, args...);
    if (len > 0) {
        std::size_t size = static_cast<std::size_t>(len) < sizeof text ? static_cast<std::size_t>(len)
                                                                         : sizeof text - 1;
        (void)!write(2, text, size);  // the child is about to end; nobody to tell
    }
}

// The child's end: _exit, so the parent's copied stdio buffers and exit
// handlers do not run a second time.
[[noreturn]] inline void child_exit_failure()
{
    _exit(255);
}

}  // namespace kelto::detail
