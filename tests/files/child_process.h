// A forked helper process for lock and concurrency tests, with a pipe in
// each direction to hand over the turn.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kcptest {

class ChildProcess {
public:
    // Runs body in a child; its result becomes the child's exit status.
    // body may call wait_for_parent() and tell_parent().
    explicit ChildProcess(const std::function<int(ChildProcess &)> &body)
    {
        if (pipe2(to_child_, O_CLOEXEC) != 0 || pipe2(to_parent_, O_CLOEXEC) != 0) {
            std::abort();
        }
        pid_ = fork();
        if (pid_ < 0) {
            std::abort();
        }
        if (pid_ == 0) {
            close(to_child_[1]);
            close(to_parent_[0]);
            _exit(body(*this));  // no gtest teardown or exit handlers in the child
        }
        close(to_child_[0]);
        close(to_parent_[1]);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess()
    {
        if (pid_ > 0 && !waited_) {
            (void)wait_for_exit();
        }
        close(to_child_[1]);
        close(to_parent_[0]);
    }

    // Child side.
    void tell_parent() { (void)!write(to_parent_[1], "x", 1); }
    void wait_for_parent()
    {
        char c;
        (void)!read(to_child_[0], &c, 1);
    }
    // True once the parent has told (or is gone); does not wait.
    bool parent_told()
    {
        pollfd p{to_child_[0], POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

    // Parent side.
    void tell_child() { (void)!write(to_child_[1], "x", 1); }
    // True when the child has told within timeout_ms.
    bool heard_within(int timeout_ms)
    {
        pollfd p{to_parent_[0], POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) {
            return false;
        }
        char c;
        return read(to_parent_[0], &c, 1) == 1;
    }
    // The exit status, or -1 when the child did not exit normally.
    int wait_for_exit()
    {
        int status = 0;
        waited_ = true;
        if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

private:
    pid_t pid_ = -1;
    int to_child_[2] = {-1, -1};
    int to_parent_[2] = {-1, -1};
    bool waited_ = false;
};

}  // namespace kcptest
