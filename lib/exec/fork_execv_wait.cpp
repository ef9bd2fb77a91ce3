#include "kelto/exec.h"
#include "kelto/error.h"
#include "kelto/spawn.h"

#include <sys/wait.h>

namespace {

int last_status = 0;

// The wait status of a child that ended with code.
constexpr int exited_with(int code)
{
    return (code & 0xff) << 8;
}

}  // namespace

int fork_execv_wait(const char *path, char *const argv[])
{
    kelto::SpawnPlan plan;
    plan.path = path;
    plan.argv = argv;
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        if (kelto::spawn_error_is_resources(started.error)) {
            print_error(1, "Unable to fork");
        }
        last_status = exited_with(255);  // no message: the caller judges the status
        return last_status;
    }
    last_status = started.child->wait().wait_status;
    return last_status;
}

int fork_execv_wait_status()
{
    return last_status;
}
