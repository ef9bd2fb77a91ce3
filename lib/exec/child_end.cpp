// Waits for the children of kelto::spawn and judges how they ended: the one
// place where a wait status is read.
#include "kelto/spawn.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace kelto {

namespace {

pid_t wait_uninterrupted(pid_t pid, int &status, int options)
{
    pid_t waited;
    do {
        waited = waitpid(pid, &status, options);
    } while (waited < 0 && errno == EINTR);
    return waited;
}

// A stopped child is never left behind: SIGKILL ends even a stopped process,
// and the wait after it reaps it.
ChildEnd end_stopped(pid_t pid, int stop_signal)
{
    (void)kill(pid, SIGKILL);  // it can only fail when the child is gone already
    int status = 0;
    (void)wait_uninterrupted(pid, status, 0);  // reaps it; how it ended is decided: stopped
    ChildEnd end;
    end.kind = ChildEnd::Kind::Stopped;
    end.signal = stop_signal;
    end.wait_status = status;
    return end;
}

ChildEnd judge(pid_t pid, int status)
{
    ChildEnd end;
    end.wait_status = status;
    if (WIFEXITED(status)) {
        end.kind = ChildEnd::Kind::Exited;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Signaled;
        end.signal = WTERMSIG(status);
    } else if (WIFSTOPPED(status)) {
        return end_stopped(pid, WSTOPSIG(status));
    }
    return end;
}

ChildEnd wait_failed(int error)
{
    ChildEnd end;
    end.kind = ChildEnd::Kind::WaitFailed;
    end.error = error;
    return end;
}

}  // namespace

Child::Child(Child &&other) noexcept : pid_(other.pid_), pipes_(std::move(other.pipes_))
{
    other.pid_ = -1;
}

Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        if (pid_ > 0) {
            (void)wait();  // the child this owner had is not abandoned
        }
        pid_ = other.pid_;
        pipes_ = std::move(other.pipes_);
        other.pid_ = -1;
    }
    return *this;
}

Child::~Child()
{
    if (pid_ > 0) {
        for (UniqueFd &end : pipes_) {
            end.reset();
        }
        (void)wait();  // nobody asked how it ended
    }
}

ChildEnd Child::wait()
{
    if (pid_ <= 0) {
        return wait_failed(ECHILD);
    }
    const pid_t pid = pid_;
    int status = 0;
    const pid_t waited = wait_uninterrupted(pid, status, WUNTRACED);
    pid_ = -1;  // exactly one wait, whatever it found
    return waited == pid ? judge(pid, status) : wait_failed(errno);
}

std::optional<ChildEnd> Child::try_wait()
{
    if (pid_ <= 0) {
        return wait_failed(ECHILD);
    }
    const pid_t pid = pid_;
    int status = 0;
    const pid_t waited = wait_uninterrupted(pid, status, WNOHANG | WUNTRACED);
    if (waited == 0) {
        return std::nullopt;
    }
    pid_ = -1;
    return waited == pid ? judge(pid, status) : wait_failed(errno);
}

pid_t Child::release()
{
    const pid_t pid = pid_;
    pid_ = -1;
    return pid;
}

}  // namespace kelto
