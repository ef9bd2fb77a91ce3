#include "capture_pipe.h"
#include "child_report.h"
#include "kelto/error.h"
#include "kelto/exec_capture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using kelto::UniqueFd;
using kelto::detail::kCaptureGrowth;

namespace {

constexpr int kPollMilliseconds = 1000;

// Child side: standard output and error both into the pipe; every other
// descriptor stays as the caller left it.
[[noreturn]] void run_child(int write_end, const char *path, char *const argv[])
{
    if (dup2(write_end, STDOUT_FILENO) < 0 || dup2(write_end, STDERR_FILENO) < 0) {
        kelto::detail::child_report("fork_execv: dup() failed: %s\n", strerror(errno));
        kelto::detail::child_exit_failure();
    }
    execv(path, argv);
    kelto::detail::child_report("Cannot exec %s:\n%s", path, strerror(errno));
    kelto::detail::child_exit_failure();
}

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
// the child ended (its status is then in status and the result is true).
bool read_output(int fd, pid_t pid, std::string &buffer, std::size_t &length, int &status)
{
    int ready = poll_once(fd);
    if (ready < 0 && errno != EINTR) {
        return false;
    }
    for (;;) {
        if (ready > 0) {
            const ssize_t got = read(fd, buffer.data() + length, buffer.size() - length);
            if (got == 0) {
                return false;
            }
            if (got < 0 && errno != EINTR && errno != EAGAIN) {
                print_error(0, "Cannot read child output:\n%s", strerror(errno));
                return false;
            }
            if (got > 0) {
                length += static_cast<std::size_t>(got);
                if (length == buffer.size()) {
                    resize_or_exit(buffer, buffer.size() + kCaptureGrowth);
                }
            }
        } else if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        ready = poll_once(fd);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The verdict on the child's status; the output is kept only on success.
int judge(const char *path, pid_t pid, bool waited, int status, std::string &output,
          std::optional<std::string> &out)
{
    int result;
    if (!waited) {
        print_error(0, "Error occured during waiting the child process with pid: %d: %s\n", static_cast<int>(pid),
                    strerror(errno));
        result = -1;
    } else if ((status & 0x7f) == 0x7f) {
        print_error(0, "utility %s crashed (status %d):\n%s", path, status, output.c_str());
        result = -1;
    } else if ((status & 0x7f) != 0) {
        print_error(0, "utility %s killed (signal %d):\n%s", path, status & 0x7f, output.c_str());
        result = -1;
    } else {
        result = (status >> 8) & 0xff;
        if (result == 0) {
            out = std::move(output);
        } else if (result == 255) {
            print_error(0, "error:\n%s", output.c_str());
        } else {
            print_error(0, "utility %s failed (result=%d):\n%s", path, result, output.c_str());
        }
    }
    return result;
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
    const pid_t pid = fork();
    if (pid < 0) {
        print_error(1, "Cannot fork():\n%s", strerror(errno));
    }
    if (pid == 0) {
        run_child(write_end.get(), path, argv);
    }
    write_end.reset();

    std::string output;
    resize_or_exit(output, kCaptureGrowth - 1);
    std::size_t length = 0;
    const int flags = fcntl(read_end.get(), F_GETFL);
    if (flags != -1) {
        // Without O_NONBLOCK a read still finds data (poll said so), so a
        // failure here costs nothing.
        (void)fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK);
    }

    int status = 0;
    bool waited = read_output(read_end.get(), pid, output, length, status);
    read_end.reset();
    if (!waited) {
        waited = kelto::detail::wait_uninterrupted(pid, status, 0) == pid;
    }
    output.resize(length);
    return judge(path, pid, waited, status, output, out);
}
