#include "capture_pipe.h"
#include "kelto/error.h"
#include "kelto/exec_capture.h"
#include "kelto/spawn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <unistd.h>

using kelto::Child;
using kelto::ChildEnd;
using kelto::ChildSlot;
using kelto::UniqueFd;
using kelto::detail::kCaptureGrowth;

namespace {

constexpr int kPollMilliseconds = 1000;

// The output buffer: size() is the room for bytes, the capacity less the
// terminator byte a C caller would need.
void resize_or_exit(std::string &buffer, std::size_t size)
{
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        print_error(1, "Cannot allocate memory");
    }
}

int poll_once(int fd)
{
    pollfd polled = {fd, POLLIN, 0};
    errno = 0;
    return poll(&polled, 1, kPollMilliseconds);
}

// Reads the child's output until end of file, or until a quiet second finds
// the child ended (its end is then returned).
std::optional<ChildEnd> read_output(int fd, Child &child, std::string &buffer, std::size_t &length)
{
    int ready = poll_once(fd);
    if (ready < 0 && errno != EINTR) {
        return std::nullopt;
    }
    for (;;) {
        if (ready > 0) {
            const ssize_t got = read(fd, buffer.data() + length, buffer.size() - length);
            if (got == 0) {
                return std::nullopt;
            }
            if (got < 0 && errno != EINTR && errno != EAGAIN) {
                print_error(0, "Cannot read child output:\n%s", strerror(errno));
                return std::nullopt;
            }
            if (got > 0) {
                length += static_cast<std::size_t>(got);
                if (length == buffer.size()) {
                    resize_or_exit(buffer, buffer.size() + kCaptureGrowth);
                }
            }
        } else if (std::optional<ChildEnd> end = child.try_wait()) {
            return end;
        }
        ready = poll_once(fd);
        if (ready < 0 && errno != EINTR) {
            return std::nullopt;
        }
    }
}

// The verdict on the child's end; the output is kept only on success.
int judge(const char *path, pid_t pid, const ChildEnd &end, std::string &output, std::optional<std::string> &out)
{
    int result = -1;
    switch (end.kind) {
    case ChildEnd::Kind::WaitFailed:
        errno = end.error;
        print_error(0, "Error occured during waiting the child process with pid: %d: %s\n", static_cast<int>(pid),
                    strerror(end.error));
        break;
    case ChildEnd::Kind::Stopped:
        print_error(0, "utility %s crashed (status %d):\n%s", path, end.wait_status, output.c_str());
        break;
    case ChildEnd::Kind::Signaled:
        print_error(0, "utility %s killed (signal %d):\n%s", path, end.signal, output.c_str());
        break;
    case ChildEnd::Kind::Exited:
        result = end.code;
        if (result == 0) {
            out = std::move(output);
        } else if (result == 255) {
            print_error(0, "error:\n%s", output.c_str());
        } else {
            print_error(0, "utility %s failed (result=%d):\n%s", path, result, output.c_str());
        }
        break;
    }
    return result;
}

// A program that could not be run: what its child would have written into
// the pipe before ending with 255.
int judge_failed_start(const char *path, int error, std::optional<std::string> &out)
{
    std::string output = error == EBADF ? alloc_sprintf("fork_execv: dup() failed: %s\n", strerror(error))
                                        : alloc_sprintf("Cannot exec %s:\n%s", path, strerror(error));
    ChildEnd end;
    end.kind = ChildEnd::Kind::Exited;
    end.code = 255;
    return judge(path, -1, end, output, out);
}

}  // namespace

int fork_execvv_getoutput(std::optional<std::string> &out, const char *path, char *const argv[])
{
    out.reset();
    UniqueFd read_end;
    UniqueFd write_end;
    if (!kelto::detail::open_pipe(read_end, write_end)) {
        print_error(1, "fork_execvv_getoutput pipe():\n%s", strerror(errno));
    }
    // Standard output and error both into the pipe; standard input and
    // the caller's other descriptors as the caller left them.
    kelto::SpawnPlan plan;
    plan.path = path;
    plan.argv = argv;
    plan.slots = {ChildSlot::inherit(), ChildSlot::from(write_end.get()), ChildSlot::from(write_end.get())};
    kelto::Spawned started = kelto::spawn(plan);
    write_end.reset();
    if (!started) {
        if (kelto::spawn_error_is_resources(started.error)) {
            errno = started.error;
            print_error(1, "Cannot fork():\n%s", strerror(started.error));
        }
        return judge_failed_start(path, started.error, out);
    }
    Child &child = *started.child;
    const pid_t pid = child.pid();

    std::string output;
    resize_or_exit(output, kCaptureGrowth - 1);
    std::size_t length = 0;
    const int flags = fcntl(read_end.get(), F_GETFL);
    if (flags != -1) {
        // Without O_NONBLOCK a read still finds data (poll said so), so a
        // failure here costs nothing.
        (void)fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK);
    }

    std::optional<ChildEnd> end = read_output(read_end.get(), child, output, length);
    read_end.reset();
    if (!end) {
        end = child.wait();
    }
    output.resize(length);
    return judge(path, pid, *end, output, out);
}
