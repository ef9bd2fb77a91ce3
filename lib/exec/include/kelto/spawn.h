// The one way this system starts a program: a plan made before anything
// starts, posix_spawn, and an owner of the started child that waits for it
// exactly once.
//
// posix_spawn (glibc: clone with CLONE_VM | CLONE_VFORK) costs the same
// whatever the caller's memory, where fork copies the caller's page tables;
// and a start that fails (no process, no memory, a program that cannot be
// executed, a slot that cannot be set up) comes back as a value with its
// errno instead of as a child that ran code of ours and exited.
#pragma once

#include "kelto/unique_fd.h"

#include <array>
#include <cstddef>
#include <optional>
#include <sys/types.h>

namespace kelto {

// What one of the child's descriptors 0, 1, 2 becomes.
struct ChildSlot {
    enum class Kind {
        Inherit,     // the caller's own descriptor of that number
        Fd,          // a descriptor of the caller's, duplicated onto the slot
        DevNull,     // /dev/null, open for reading and writing
        PipeOut,     // the write end of a new pipe; the caller reads (Child::pipe)
        PipeIn,      // the read end of a new pipe; the caller writes (Child::pipe)
    };
    Kind kind = Kind::Inherit;
    int fd = -1;  // for Fd

    static ChildSlot inherit() { return {}; }
    static ChildSlot from(int fd) { return {Kind::Fd, fd}; }
    static ChildSlot dev_null() { return {Kind::DevNull, -1}; }
    static ChildSlot pipe_out() { return {Kind::PipeOut, -1}; }
    static ChildSlot pipe_in() { return {Kind::PipeIn, -1}; }
};

// Everything about a child, fixed before it starts. Descriptors 3 and up
// never reach the program; the program starts with every signal at its
// default disposition and an empty signal mask, whatever the caller ignores
// or blocks.
struct SpawnPlan {
    const char *path = nullptr;    // absolute path of the program
    char *const *argv = nullptr;   // null-terminated; element 0 is the name the child sees
    std::array<ChildSlot, 3> slots{};
    // Capacity asked for each new pipe (F_SETPIPE_SZ); 0 keeps the kernel's
    // default. A refusal (a limit for unprivileged users) keeps the default.
    std::size_t pipe_capacity = 0;
};

// How a child ended.
struct ChildEnd {
    enum class Kind {
        Exited,      // code holds the exit code 0..255
        Signaled,    // signal holds the signal that ended it
        Stopped,     // it stopped (signal holds the stop signal) and was then killed and reaped
        WaitFailed,  // error holds waitpid's errno; nothing is known of the child
    };
    Kind kind = Kind::WaitFailed;
    int code = 0;
    int signal = 0;
    int error = 0;
    int wait_status = 0;  // the last status waitpid gave, for callers whose contract returns it

    bool exited() const { return kind == Kind::Exited; }
    // The system's child result: the exit code, or -1 for any other end.
    int result() const { return exited() ? code : -1; }
};

// A started child. Move-only; waits for its child exactly once.
class Child {
public:
    Child(pid_t pid, std::array<UniqueFd, 3> pipes) : pid_(pid), pipes_(std::move(pipes)) {}
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    // A child nobody waited for is waited for here, so it never stays a
    // zombie; its pipes are closed first, so it sees end of input (or a
    // broken pipe) instead of keeping us waiting.
    ~Child();

    pid_t pid() const { return pid_; }

    // The caller's end of the pipe of slot 0, 1 or 2 (invalid for other kinds).
    UniqueFd &pipe(int slot) { return pipes_.at(static_cast<std::size_t>(slot)); }

    // Waits for the end of the child (a signal that interrupts the wait does
    // not end it) and judges it. A stopped child would keep its caller
    // waiting for ever: it is killed, reaped and reported as Stopped.
    ChildEnd wait();

    // The end of the child when it has ended already; nullopt while it runs
    // (after which wait or try_wait may be called again).
    std::optional<ChildEnd> try_wait();

    // Gives up the child: the caller now reaps pid itself.
    pid_t release();

private:
    pid_t pid_ = -1;  // -1 once waited for or released
    std::array<UniqueFd, 3> pipes_;
};

// The outcome of a start: a child, or the errno of the failed start.
struct Spawned {
    std::optional<Child> child;
    int error = 0;

    explicit operator bool() const { return child.has_value(); }
};

// Starts plan.path. Never ends the process; nothing of ours runs in the
// child; errno is as the caller left it.
Spawned spawn(const SpawnPlan &plan);

// A child that only ends with code, for entry points whose contract is a
// pid whose wait gives that code when the program could not be run. -1
// (errno set) when no process can be made.
pid_t spawn_ended_child(int code);

// True when error means that no process could be made at all (process or
// memory limits), as opposed to a program that could not be run.
bool spawn_error_is_resources(int error);

}  // namespace kelto
