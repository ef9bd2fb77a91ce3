#include "kelto/exec.h"
#include "kelto/error.h"
#include "child_report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using kelto::detail::child_exit_failure;
using kelto::detail::child_report;

[[noreturn]] void dup_failed()
{
    child_report("fork_execv: dup() failed: %s\n", strerror(errno));
    child_exit_failure();
}

// Puts the caller's descriptor for one slot in place.
void plan_slot(int slot, int fd)
{
    if (fd == slot) {
        return;
    }
    if (fd == -1) {
        fd = open("/dev/null", O_RDWR);
        if (fd < 0) {
            dup_failed();
        }
    }
    int rc = dup2(fd, slot);
    int saved = errno;
    (void)close(fd);  // closed whether or not dup2 worked: the slot owns it now
    errno = saved;
    if (rc == -1) {
        dup_failed();
    }
}

// Everything from 3 up must not reach the program. close_range does it in
// one call whatever the descriptor limit; the loop is the fallback for old
// kernels.
void close_from_3()
{
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
        return;
    }
    int limit = getdtablesize();
    for (int fd = 3; fd < limit; ++fd) {
        (void)close(fd);  // most are not open; errors say nothing useful
    }
}

}  // namespace

pid_t fork_execv(int fd_in, int fd_out, int fd_err, const char *path, char *const argv[])
{
    pid_t pid = fork();
    if (pid < 0) {
        print_error(1, "fork_execv_pipes: fork() failed");
    }
    if (pid > 0) {
        return pid;
    }

    plan_slot(0, fd_in);
    plan_slot(1, fd_out);
    plan_slot(2, fd_err);
    close_from_3();

    errno = 0;
    execv(path, argv);
    child_report("fork_execv: execv(\"%s\") failed: %s\n", path, strerror(errno));
    child_exit_failure();
}
