#include "kelto/exec.h"
#include "kelto/error.h"

#include <cstdarg>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Element 0 is the path, at most 99 arguments follow, element 100 stays null.
constexpr int kVectorSize = 101;

}  // namespace

int fork_exec_quiet(const char *path, ...)
{
    char *argv[kVectorSize] = {};
    argv[0] = const_cast<char *>(path);  // execv's vector type is not const-correct
    va_list ap;
    va_start(ap, path);
    for (int i = 1; i < kVectorSize - 1; ++i) {
        const char *arg = va_arg(ap, const char *);
        if (arg == nullptr) {
            break;
        }
        argv[i] = const_cast<char *>(arg);
    }
    va_end(ap);

    pid_t pid = fork();
    if (pid < 0) {
        // Without a child there is nothing to wait for: report like the
        // other members instead of judging an unset status.
        print_error(1, "Unable to fork");
    }
    if (pid == 0) {
        (void)close(0);
        (void)close(1);
        (void)close(2);
        int null_fd = open("/dev/null", O_RDWR);  // lowest free number: 0
        (void)dup2(null_fd, 0);
        (void)dup2(null_fd, 1);
        (void)dup2(null_fd, 2);
        execv(path, argv);
        _exit(255);
    }

    int status = 0;
    if (waitpid(pid, &status, 0) < 0) {
        return 0;
    }
    return (status & 0x7f) != 0 ? 1 : 0;
}
