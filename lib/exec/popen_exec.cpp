#include "kelto/exec_runners.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/wait.h>

namespace {

constexpr std::size_t kOutputStep = 4096;

// The stream of one popen call; pclose runs exactly once.
class CommandStream {
public:
    explicit CommandStream(FILE *stream) : stream_(stream) {}
    CommandStream(const CommandStream &) = delete;
    CommandStream &operator=(const CommandStream &) = delete;
    ~CommandStream() { (void)close(); }  // only on early ways out, where the status is not wanted

    FILE *get() const { return stream_; }

    // pclose's result: the command's wait status, or -1.
    int close()
    {
        FILE *stream = stream_;
        stream_ = nullptr;
        return stream != nullptr ? pclose(stream) : -1;
    }

private:
    FILE *stream_;
};

// Reads the command's output to its end; false (output dropped) when the
// buffer cannot grow.
bool read_all(FILE *stream, std::string &output)
{
    char chunk[kOutputStep];
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, stream)) > 0;) {
        try {
            if (output.size() + got > output.capacity()) {
                output.reserve(output.capacity() + kOutputStep);
            }
            output.append(chunk, got);
        } catch (const std::bad_alloc &) {
            fputs("popen_exec: warning: failed to allocate memory for command output buffer\n", stderr);
            return false;
        }
    }
    return true;
}

}  // namespace

int popen_exec(std::optional<std::string> &out, const char *command)
{
    CommandStream stream(popen(command, "re"));  // "e": our end stays out of other children
    if (stream.get() == nullptr) {
        fputs("popen_exec: failed to execute command: fork or pipe calls failed, or cannon allocate memory\n", stderr);
        return -1;
    }
    std::string output;
    try {
        output.reserve(kOutputStep + 1);
    } catch (const std::bad_alloc &) {
        fputs("popen_exec: failed to allocate memory\n", stderr);
        return -1;
    }

    const bool complete = read_all(stream.get(), output);
    const int status = stream.close();
    if (complete) {
        out = std::move(output);
    } else {
        out.reset();
    }
    if (status == -1) {
        return -1;
    }
    // A command ended by a signal did not succeed, whatever its exit bits say.
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "popen_exec: command killed by signal %d\n", WTERMSIG(status));
        errno = EINTR;
        return -1;
    }
    return WEXITSTATUS(status);
}
