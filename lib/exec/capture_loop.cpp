#include "capture_pipe.h"
#include "kelto/error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

namespace kelto::detail {

namespace {

constexpr int kPollMilliseconds = 1000;
constexpr std::size_t kMaxPipes = 2;

bool set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

// The exit code of a child that ended normally; -1 when the wait failed or
// the child was ended or stopped by a signal.
int result_of(pid_t waited, int status)
{
    return waited > 0 && (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
}

// The child's result once every pipe has reached its end. WUNTRACED: a
// stopped child is reported (as -1) instead of keeping the caller waiting.
// errno is cleared first so that a verdict printed after a successful wait
// carries no stale system error.
int wait_for_child(pid_t pid)
{
    int status = 0;
    errno = 0;
    const pid_t waited = wait_uninterrupted(pid, status, WUNTRACED);
    return result_of(waited, status);
}

}  // namespace

CapturePipe open_capture_pipe()
{
    CapturePipe pipe;
    if (!open_pipe(pipe.capture.fd, pipe.write_end)) {
        print_error(1, "fork_execv_getouterr: pipe() failed");
    }
    if (!set_nonblocking(pipe.capture.fd.get())) {
        print_error(1, "fork_execv_getouterr: fcntl(O_NONBLOCK) failed");
    }
    return pipe;
}

int capture_child_output(pid_t pid, std::span<PipeCapture *const> pipes)
{
    auto is_open = [](const PipeCapture *pipe) { return pipe->fd.valid(); };
    while (std::any_of(pipes.begin(), pipes.end(), is_open)) {
        std::array<pollfd, kMaxPipes> polled{};
        std::array<PipeCapture *, kMaxPipes> owner{};
        nfds_t count = 0;
        for (PipeCapture *pipe : pipes) {
            if (is_open(pipe) && count < kMaxPipes) {
                polled[count] = {pipe->fd.get(), POLLIN, 0};
                owner[count++] = pipe;
            }
        }

        errno = 0;
        if (poll(polled.data(), count, kPollMilliseconds) > 0) {
            for (nfds_t i = 0; i < count; ++i) {
                if (polled[i].revents != 0) {
                    read_pipe_chunk(*owner[i]);
                }
            }
            continue;
        }

        // A quiet second (or an interrupted poll): if the child has ended,
        // whoever still holds the pipes is a descendant, not worth waiting for.
        int status = 0;
        errno = 0;
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == 0) {
            continue;
        }
        const int result = result_of(waited, status);
        for (PipeCapture *pipe : pipes) {
            pipe->fd.reset();
        }
        return result;
    }
    return wait_for_child(pid);
}

}  // namespace kelto::detail
