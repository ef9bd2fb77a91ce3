/*
 * Builds a heap argument vector from the variadic strings and hands it to fork_execv. The
 * arguments are walked twice, once to count them up to the null sentinel and once to copy the
 * pointers; only the pointer array is freed, when fork_execv returns.
 */
#include "kelto/exec.h"
#include "kelto/error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char **p) const { std::free(p); }
};

}  // namespace

pid_t fork_execl(int fd_in, int fd_out, int fd_err, const char *path, const char *first, ...)
{
    std::size_t count = 0;
    if (first != nullptr) {
        va_list ap;
        va_start(ap, first);
        count = 1;
        while (va_arg(ap, const char *) != nullptr) {
            ++count;
        }
        va_end(ap);
    }

    // count + 1 slots, because the terminating null needs one; a null first still gets a
    // one-element vector.
    std::unique_ptr<char *, FreeDeleter> argv(
        static_cast<char **>(std::malloc((count + 1) * sizeof(char *))));
    if (!argv) {
        print_error(1, "malloc() failed: %s", strerror(errno));
        std::exit(1);  // not reached
    }

    if (count > 0) {
        va_list ap;
        va_start(ap, first);
        argv.get()[0] = const_cast<char *>(first);  // execv's vector type is not const-correct
        for (std::size_t i = 1; i < count; ++i) {
            argv.get()[i] = const_cast<char *>(va_arg(ap, const char *));
        }
        va_end(ap);
    }
    argv.get()[count] = nullptr;

    return fork_execv(fd_in, fd_out, fd_err, path, argv.get());
}
