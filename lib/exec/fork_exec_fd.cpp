#include "capture_pipe.h"
#include "kelto/error.h"
#include "kelto/exec_capture.h"
#include "kelto/spawn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using kelto::ChildEnd;
using kelto::ChildSlot;
using kelto::UniqueFd;

namespace {

constexpr std::size_t kChunk = 4095;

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

// What the child reported on its standard error when it could not run the
// program, before it ended with 255.
int report_failed_start(int error)
{
    errno = 0;  // the child's words, not a failure of ours
    if (error == EBADF) {
        print_error(0, "fork_execv: dup() failed: %s\n", strerror(error));
    } else {
        print_error(0, "Error occured during execv():\n%s%s", strerror(error),
                    error == EFAULT ? ", possible reason - NULL parameter is absent in "
                                      "util_exec(path, arg1, arg2, NULL) call.\n"
                                    : ".\n");
    }
    return 255;
}

int judge(pid_t pid, const ChildEnd &end)
{
    const int child = static_cast<int>(pid);
    switch (end.kind) {
    case ChildEnd::Kind::Exited:
        return end.code;
    case ChildEnd::Kind::Signaled:
        print_error(0, "The child process with pid %d killed by signal %i\n", child, end.signal);
        return -1;
    case ChildEnd::Kind::Stopped:
        print_error(0, "The child process with pid %d stopped by signal %i\n", child, end.signal);
        return -1;
    case ChildEnd::Kind::WaitFailed:
        break;
    }
    errno = end.error;
    print_error(0, "Error occured during waiting the child process with pid: %d: %s\n", child, strerror(end.error));
    return -1;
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
    kelto::SpawnPlan plan;
    plan.path = path;
    plan.argv = argv;
    plan.slots = {ChildSlot::from(fd_in), ChildSlot::from(fd_out), ChildSlot::from(write_end.get())};
    kelto::Spawned started = kelto::spawn(plan);
    write_end.reset();
    if (!started) {
        if (kelto::spawn_error_is_resources(started.error)) {
            errno = started.error;
            print_error(1, "Error occured during fork():\n%s", strerror(started.error));
        }
        return report_failed_start(started.error);
    }
    relay(read_end.get());
    read_end.reset();
    const pid_t pid = started.child->pid();
    const ChildEnd end = started.child->wait();
    return judge(pid, end);
}
