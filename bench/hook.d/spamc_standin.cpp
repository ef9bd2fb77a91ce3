// A spamc stand-in for the benchmarks: copies standard input to standard
// output at once and exits 0 ("clean"), whatever its arguments. Static and
// free of libstdc++, so that its own start-up (one exec, no dynamic loader)
// is small next to what is measured around it. Unlike the real spamc it
// has no size limit and never holds the message: a 64 KiB buffer.
#include <cerrno>
#include <unistd.h>

namespace {

bool write_all(const char *data, ssize_t size)
{
    while (size > 0) {
        ssize_t written = write(STDOUT_FILENO, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

int main()
{
    static char buffer[65536];
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 2;
        }
        if (!write_all(buffer, got)) {
            return 2;
        }
    }
}
