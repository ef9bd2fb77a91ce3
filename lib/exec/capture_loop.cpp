#include "capture_pipe.h"
#include "kelto/error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>

namespace kelto::detail {

using kelto::Child;
using kelto::ChildEnd;

namespace {

constexpr int kPollMilliseconds = 1000;
constexpr std::size_t kMaxPipes = 2;

bool set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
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

int capture_child_output(Child &child, std::span<PipeCapture *const> pipes)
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
        errno = 0;
        const std::optional<ChildEnd> end = child.try_wait();
        if (!end) {
            continue;
        }
        for (PipeCapture *pipe : pipes) {
            pipe->fd.reset();
        }
        return end->result();
    }
    // errno is cleared first so that a verdict printed after a successful
    // wait carries no stale system error.
    errno = 0;
    return child.wait().result();
}

}  // namespace kelto::detail
