#include "kelto/exec.h"
#include "kelto/error.h"
#include "kelto/spawn.h"
#include "child_report.h"

#include <cerrno>
#include <cstring>

namespace {

using kelto::ChildSlot;

// The slot plan of this interface: the slot's own number inherits, -1 is
// /dev/null, anything else is duplicated onto the slot.
ChildSlot slot_of(int slot, int fd)
{
    if (fd == slot) {
        return ChildSlot::inherit();
    }
    return fd == -1 ? ChildSlot::dev_null() : ChildSlot::from(fd);
}

}  // namespace

pid_t fork_execv(int fd_in, int fd_out, int fd_err, const char *path, char *const argv[])
{
    kelto::SpawnPlan plan;
    plan.path = path;
    plan.argv = argv;
    plan.slots = {slot_of(0, fd_in), slot_of(1, fd_out), slot_of(2, fd_err)};
    kelto::Spawned started = kelto::spawn(plan);
    if (started) {
        return started.child->release();  // the caller reaps it
    }
    if (kelto::spawn_error_is_resources(started.error)) {
        print_error(1, "fork_execv_pipes: fork() failed");
    }

    // A program that could not be run: callers read its report on the
    // child's standard error and a child that ended with 255.
    if (started.error == EBADF) {
        kelto::detail::report_for_child(fd_err, "fork_execv: dup() failed: %s\n", strerror(started.error));
    } else {
        kelto::detail::report_for_child(fd_err, "fork_execv: execv(\"%s\") failed: %s\n", path,
                                        strerror(started.error));
    }
    const pid_t ended = kelto::spawn_ended_child(255);
    if (ended < 0) {
        print_error(1, "fork_execv_pipes: fork() failed");
    }
    return ended;
}
