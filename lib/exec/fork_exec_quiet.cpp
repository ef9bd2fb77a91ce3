#include "kelto/exec.h"
#include "kelto/error.h"
#include "kelto/spawn.h"

#include <cstdarg>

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

    kelto::SpawnPlan plan;
    plan.path = path;
    plan.argv = argv;
    plan.slots = {kelto::ChildSlot::dev_null(), kelto::ChildSlot::dev_null(), kelto::ChildSlot::dev_null()};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        if (kelto::spawn_error_is_resources(started.error)) {
            print_error(1, "Unable to fork");
        }
        return 0;  // a program that cannot run ends with 255, which is not a signal
    }
    // Only an end by a signal (a stop included) counts as failure.
    const kelto::ChildEnd end = started.child->wait();
    return end.kind == kelto::ChildEnd::Kind::Signaled || end.kind == kelto::ChildEnd::Kind::Stopped ? 1 : 0;
}
