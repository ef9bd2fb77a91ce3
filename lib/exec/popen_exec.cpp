#include "kelto/exec_runners.h"
#include "kelto/spawn.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <unistd.h>

namespace {

constexpr std::size_t kOutputStep = 4096;
constexpr char kShell[] = "/bin/sh";

// Reads the command's output to its end; false (output dropped) when the
// buffer cannot grow.
bool read_all(int fd, std::string &output)
{
    char chunk[kOutputStep];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return true;
        }
        try {
            if (output.size() + static_cast<std::size_t>(got) > output.capacity()) {
                output.reserve(output.capacity() + kOutputStep);
            }
            output.append(chunk, static_cast<std::size_t>(got));
        } catch (const std::bad_alloc &) {
            fputs("popen_exec: warning: failed to allocate memory for command output buffer\n", stderr);
            return false;
        }
    }
}

}  // namespace

int popen_exec(std::optional<std::string> &out, const char *command)
{
    // The shell runs the command as popen(3) would: standard output into a
    // pipe of ours, standard input and error inherited.
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(command), nullptr};
    kelto::SpawnPlan plan;
    plan.path = kShell;
    plan.argv = argv;
    plan.slots = {kelto::ChildSlot::inherit(), kelto::ChildSlot::pipe_out(), kelto::ChildSlot::inherit()};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        errno = started.error;
        fputs("popen_exec: failed to execute command: fork or pipe calls failed, or cannon allocate memory\n", stderr);
        return -1;
    }
    std::string output;
    try {
        output.reserve(kOutputStep + 1);
    } catch (const std::bad_alloc &) {
        fputs("popen_exec: failed to allocate memory\n", stderr);
        return -1;  // the child is waited for by its owner
    }

    const bool complete = read_all(started.child->pipe(1).get(), output);
    started.child->pipe(1).reset();
    const kelto::ChildEnd end = started.child->wait();
    if (complete) {
        out = std::move(output);
    } else {
        out.reset();
    }
    // A command ended by a signal did not succeed, whatever its exit bits say.
    switch (end.kind) {
    case kelto::ChildEnd::Kind::Exited:
        return end.code;
    case kelto::ChildEnd::Kind::Signaled:
    case kelto::ChildEnd::Kind::Stopped:
        fprintf(stderr, "popen_exec: command killed by signal %d\n", end.signal);
        errno = EINTR;
        return -1;
    case kelto::ChildEnd::Kind::WaitFailed:
        break;
    }
    errno = end.error;
    return -1;
}
