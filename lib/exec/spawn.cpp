// Starts every child of this system; see kelto/spawn.h.
#include "kelto/spawn.h"
#include "capture_pipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace kelto {

namespace {

// One of posix_spawn's attribute objects, destroyed on every way out.
template <typename T, int (*Init)(T *), int (*Destroy)(T *)>
class SpawnObject {
public:
    SpawnObject() { ok_ = Init(&object_) == 0; }
    SpawnObject(const SpawnObject &) = delete;
    SpawnObject &operator=(const SpawnObject &) = delete;
    ~SpawnObject()
    {
        if (ok_) {
            (void)Destroy(&object_);  // frees memory only
        }
    }
    bool ok() const { return ok_; }
    T *get() { return &object_; }

private:
    T object_{};
    bool ok_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using Attributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Every signal back to its default and none blocked: a program must not
// inherit, say, the hook's ignored SIGPIPE and carry on writing into a pipe
// nobody reads.
int default_signals(Attributes &attr)
{
    sigset_t all;
    sigset_t none;
    (void)sigfillset(&all);  // cannot fail for a valid set
    (void)sigemptyset(&none);
    // These two cannot be caught or ignored; asking to reset them only
    // fails a sigaction in the child.
    (void)sigdelset(&all, SIGKILL);
    (void)sigdelset(&all, SIGSTOP);
    int rc = posix_spawnattr_setsigdefault(attr.get(), &all);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(attr.get(), &none);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    return rc;
}

// A new pipe for one slot: the child's end goes onto the slot, the caller
// keeps the other. Both ends are close-on-exec and numbered 3 or more, so
// no other child (and no later slot) gets them.
int make_pipe(const ChildSlot &slot, std::size_t capacity, UniqueFd &child_end, UniqueFd &our_end)
{
    UniqueFd read_end;
    UniqueFd write_end;
    if (!detail::open_pipe(read_end, write_end)) {
        return errno;
    }
    if (capacity > 0) {
        // A refusal leaves the default capacity: slower, not wrong.
        (void)fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(capacity));
    }
    const bool child_writes = slot.kind == ChildSlot::Kind::PipeOut;
    child_end = std::move(child_writes ? write_end : read_end);
    our_end = std::move(child_writes ? read_end : write_end);
    return 0;
}

// The file action that puts one slot in place. Actions run in order in the
// child, before the closing of everything from 3 up.
int plan_slot(FileActions &actions, int slot, const ChildSlot &plan, const UniqueFd &child_end)
{
    switch (plan.kind) {
    case ChildSlot::Kind::Inherit:
        return 0;
    case ChildSlot::Kind::Fd:
        if (plan.fd == slot) {
            return 0;  // already in place (dup2 onto itself would also clear close-on-exec)
        }
        return plan.fd < 0 ? EBADF : posix_spawn_file_actions_adddup2(actions.get(), plan.fd, slot);
    case ChildSlot::Kind::DevNull:
        return posix_spawn_file_actions_addopen(actions.get(), slot, "/dev/null", O_RDWR, 0);
    case ChildSlot::Kind::PipeOut:
    case ChildSlot::Kind::PipeIn:
        return posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), slot);
    }
    return EINVAL;
}

}  // namespace

pid_t spawn_ended_child(int code)
{
    // The child of vfork shares our memory until it ends: it may only _exit.
    const pid_t pid = vfork();
    if (pid == 0) {
        _exit(code);
    }
    return pid;
}

bool spawn_error_is_resources(int error)
{
    return error == EAGAIN || error == ENOMEM;
}

Spawned spawn(const SpawnPlan &plan)
{
    if (plan.path == nullptr || plan.argv == nullptr) {
        return {std::nullopt, EINVAL};
    }
    FileActions actions;
    Attributes attr;
    if (!actions.ok() || !attr.ok()) {
        return {std::nullopt, ENOMEM};
    }
    int rc = default_signals(attr);

    std::array<UniqueFd, 3> child_ends;
    std::array<UniqueFd, 3> our_ends;
    for (int slot = 0; slot < 3 && rc == 0; ++slot) {
        const auto index = static_cast<std::size_t>(slot);
        const ChildSlot &wanted = plan.slots[index];
        if (wanted.kind == ChildSlot::Kind::PipeOut || wanted.kind == ChildSlot::Kind::PipeIn) {
            rc = make_pipe(wanted, plan.pipe_capacity, child_ends[index], our_ends[index]);
        }
        if (rc == 0) {
            rc = plan_slot(actions, slot, wanted, child_ends[index]);
        }
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    }
    if (rc != 0) {
        return {std::nullopt, rc};
    }

    pid_t pid = -1;
    // The child runs in our memory until it execs, errno included: what it
    // set on its way must not look like a failure of ours.
    const int saved_errno = errno;
    rc = posix_spawn(&pid, plan.path, actions.get(), attr.get(), plan.argv, environ);
    errno = saved_errno;
    if (rc != 0) {
        return {std::nullopt, rc};
    }
    // The child's ends are the child's alone now: with a copy here, the
    // caller would never see end of file on a pipe the child writes.
    return {Child(pid, std::move(our_ends)), 0};
}

}  // namespace kelto
