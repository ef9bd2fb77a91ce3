#include "capture_pipe.h"
#include "child_report.h"
#include "kelto/error.h"
#include "kelto/exec_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using kelto::UniqueFd;

namespace {

constexpr std::size_t kChunk = 4095;

// Child side: standard input and output from the caller's descriptors,
// standard error into the pipe. The caller's descriptors are 3 or more and
// the pipe ends too, so no dup2 here undoes another.
[[noreturn]] void run_child(int fd_in, int fd_out, int write_end, const char *path, char *const argv[])
{
    if (dup2(fd_in, STDIN_FILENO) < 0 || dup2(fd_out, STDOUT_FILENO) < 0 || dup2(write_end, STDERR_FILENO) < 0) {
        kelto::detail::child_report("fork_execv: dup() failed: %s\n", strerror(errno));
        kelto::detail::child_exit_failure();
    }
    execv(path, argv);
    const int saved = errno;
    kelto::detail::child_report("Error occured during execv():\n%s%s", strerror(saved),
                                saved == EFAULT ? ", possible reason - NULL parameter is absent in "
                                                  "util_exec(path, arg1, arg2, NULL) call.\n"
                                                : ".\n");
    kelto::detail::child_exit_failure();
}

// Shows what the child writes to its standard error, chunk by chunk, as it
// comes.
void relay(int fd)
{
    char chunk[kChunk + 1];
    for (;;) {
        const ssize_t got = read(fd, chunk, kChunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        chunk[got] = '\0';
        errno = 0;  // the child's words, not a failure of ours
        print_error(0, "%s", chunk);
        (void)fflush(stderr);  // print_error flushed already; nothing to add on failure
    }
}

int judge(pid_t pid)
{
    int status = 0;
    const pid_t waited = kelto::detail::wait_uninterrupted(pid, status, WUNTRACED);
    const int child = static_cast<int>(pid);
    if (waited < 0) {
        print_error(0, "Error occured during waiting the child process with pid: %d: %s\n", child, strerror(errno));
        return -1;
    }
    if (WIFSIGNALED(status)) {
        print_error(0, "The child process with pid %d killed by signal %i\n", child, WTERMSIG(status));
        return -1;
    }
    if (WIFSTOPPED(status)) {
        print_error(0, "The child process with pid %d stopped by signal %i\n", child, WSTOPSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

int fork_exec_fd(int fd_in, int fd_out, const char *path, char *const argv[])
{
    // The child replaces 0, 1 and 2: a descriptor among them would be gone
    // or stand in the wrong slot.
    if (fd_in <= STDERR_FILENO || fd_out <= STDERR_FILENO) {
        print_error(0, "values 0,1,2 not allowed for variables fd_in & fd_out\n");
        return -1;
    }
    UniqueFd read_end;
    UniqueFd write_end;
    if (!kelto::detail::open_pipe(read_end, write_end)) {
        print_error(1, "fork_exec_fd pipe(): %s", strerror(errno));
    }
    const pid_t pid = fork();
    if (pid < 0) {
        print_error(1, "Error occured during fork():\n%s", strerror(errno));
    }
    if (pid == 0) {
        run_child(fd_in, fd_out, write_end.get(), path, argv);
    }
    write_end.reset();
    relay(read_end.get());
    read_end.reset();
    return judge(pid);
}
