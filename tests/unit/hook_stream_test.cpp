// The hook's copies by the kernel (stream_fd, stream_file_to_fd): every
// kind of source and destination that spamc, the spool or the chain can
// give, byte for byte; and, when a copy fails, copy_fd's and
// copy_file_to_fd's own log lines and errno, whether the kernel refused the
// pair from the start or a write failed half-way.
#include "capture.h"
#include "files.h"
#include "kernel_copy.h"

#include "kelto/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kcptest::LogRecorder;
using kcptest::read_file;
using kcptest::TempDir;
using kcptest::write_file;
using kelto::UniqueFd;

namespace {

enum class Kind { File, AppendingFile, Pipe, NonBlockingPipe, Socket };

const char *name_of(Kind kind)
{
    switch (kind) {
    case Kind::File:
        return "file";
    case Kind::AppendingFile:
        return "appending file";
    case Kind::Pipe:
        return "pipe";
    case Kind::NonBlockingPipe:
        return "non-blocking pipe";
    case Kind::Socket:
        break;
    }
    return "socket";
}

std::string pattern(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    return data;
}

// What is left to read at fd, from its position.
std::string read_rest(int fd)
{
    std::string rest;
    char chunk[65536];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        rest.append(chunk, static_cast<std::size_t>(got));
    }
    return rest;
}

// ends[0] is read, ends[1] written.
void make_channel(Kind kind, int ends[2])
{
    const int rc = kind == Kind::Socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                                        : pipe2(ends, O_CLOEXEC);
    ASSERT_EQ(rc, 0) << strerror(errno);
}

// What a copy reads: a file, or a pipe or socket that a thread fills and
// then closes.
class Source {
public:
    Source(Kind kind, const std::string &data, const TempDir &dir) : data_(data)
    {
        if (kind == Kind::File) {
            write_file(dir / "in", data);
            fd_.reset(open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
            return;
        }
        int ends[2];
        make_channel(kind, ends);
        fd_.reset(ends[0]);
        feeder_ = std::thread([this, writer = ends[1]] {
            std::size_t done = 0;
            while (done < data_.size()) {
                ssize_t written = write(writer, data_.data() + done, data_.size() - done);
                if (written < 0) {
                    break;  // the test gave up reading (SIGPIPE is ignored)
                }
                done += static_cast<std::size_t>(written);
            }
            close(writer);
        });
    }
    // The reading end goes first: a feeder still writing then fails instead
    // of waiting for a reader that is done.
    ~Source()
    {
        fd_.reset();
        if (feeder_.joinable()) {
            feeder_.join();
        }
    }
    int fd() const { return fd_.get(); }

private:
    const std::string &data_;
    UniqueFd fd_;
    std::thread feeder_;
};

// Where a copy writes: a file that already holds "HEAD" (at its position,
// or opened for appending), or a pipe or socket that a thread reads to its
// end.
class Destination {
public:
    Destination(Kind kind, const TempDir &dir) : path_(dir / "out")
    {
        if (kind == Kind::File || kind == Kind::AppendingFile) {
            prefix_ = "HEAD";
            write_file(path_, prefix_);
            const int mode = kind == Kind::File ? O_WRONLY : O_WRONLY | O_APPEND;
            fd_.reset(open(path_.c_str(), mode | O_CLOEXEC));
            EXPECT_EQ(lseek(fd_.get(), 0, SEEK_END), 4);
            return;
        }
        int ends[2];
        make_channel(kind, ends);
        fd_.reset(ends[1]);
        const bool slow = kind == Kind::NonBlockingPipe;
        if (slow) {
            // Full before the reader starts: the writer hears EAGAIN.
            EXPECT_EQ(fcntl(fd_.get(), F_SETFL, O_NONBLOCK), 0);
        }
        reader_ = std::thread([this, slow, reader = ends[0]] {
            if (slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            received_ = read_rest(reader);
            close(reader);
        });
    }
    ~Destination()
    {
        fd_.reset();
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    int fd() const { return fd_.get(); }
    const std::string &prefix() const { return prefix_; }

    // All that arrived; ends the copy's side of a pipe or socket.
    std::string received()
    {
        fd_.reset();
        if (!reader_.joinable()) {
            return read_file(path_);
        }
        reader_.join();
        return received_;
    }

private:
    std::string path_;
    std::string prefix_;
    UniqueFd fd_;
    std::thread reader_;
    std::string received_;
};

// The log lines with the one thing that differs between two calls, the
// address of the copy buffer on the stack, taken out.
std::vector<std::string> without_addresses(const std::vector<std::string> &texts)
{
    std::vector<std::string> out;
    for (const auto &text : texts) {
        out.push_back(std::regex_replace(text, std::regex("0x[0-9a-f]+"), "ADDRESS"));
    }
    return out;
}

// A pipe whose reader is gone: writes fail with EPIPE.
UniqueFd broken_pipe()
{
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    return UniqueFd(ends[1]);
}

class Stream : public testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(Stream, MovesEveryByteBetweenAnyEnds)
{
    const std::size_t sizes[] = {0, 1, 4096, 65536 + 1, (std::size_t{1} << 20) + 3};
    for (std::size_t size : sizes) {
        for (Kind from : {Kind::File, Kind::Pipe, Kind::Socket}) {
            for (Kind to : {Kind::File, Kind::AppendingFile, Kind::Pipe, Kind::NonBlockingPipe, Kind::Socket}) {
                if (from == Kind::Socket && to == Kind::NonBlockingPipe) {
                    continue;  // copy_fd's loop, which wants a destination that blocks, as it always did
                }
                SCOPED_TRACE(std::to_string(size) + " bytes from a " + name_of(from) + " to a " + name_of(to));
                TempDir dir;
                const std::string data = pattern(size);
                Source source(from, data, dir);
                Destination destination(to, dir);
                LogRecorder log;
                EXPECT_EQ(stream_fd(source.fd(), destination.fd()), 1);
                if (from == Kind::File) {
                    EXPECT_EQ(lseek(source.fd(), 0, SEEK_CUR), static_cast<off_t>(size));
                }
                EXPECT_TRUE(destination.received() == destination.prefix() + data);
                EXPECT_TRUE(log.lines().empty());
            }
        }
    }
}

// The kernel's part alone: it moves out of a pipe or a regular file into
// whatever takes its pages; what it refuses is left untouched, to be read.
TEST_F(Stream, TheKernelMovesWhatItCanAndLeavesTheRest)
{
    struct Case {
        Kind from;
        Kind to;
        bool moved;
    };
    const Case cases[] = {
        {Kind::Pipe, Kind::File, true},           {Kind::File, Kind::File, true},
        {Kind::File, Kind::Pipe, true},           {Kind::File, Kind::NonBlockingPipe, true},
        {Kind::Pipe, Kind::Socket, true},         {Kind::File, Kind::Socket, true},
        {Kind::Pipe, Kind::AppendingFile, false}, {Kind::File, Kind::AppendingFile, false},
        {Kind::Socket, Kind::File, false},
    };
    const std::string data = pattern(std::size_t{1} << 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("from a ") + name_of(c.from) + " to a " + name_of(c.to));
        TempDir dir;
        Source source(c.from, data, dir);
        Destination destination(c.to, dir);
        EXPECT_EQ(move_by_kernel(source.fd(), destination.fd()), c.moved);
        const std::string left = read_rest(source.fd());
        EXPECT_TRUE(left == (c.moved ? "" : data));  // from where the source stood
        EXPECT_TRUE(destination.received() == destination.prefix() + (c.moved ? data : ""));
    }
}

TEST_F(Stream, NegativeDescriptorsFailSilently)
{
    LogRecorder log;
    EXPECT_EQ(stream_fd(-1, 1), 0);
    EXPECT_EQ(stream_fd(0, -1), 0);
    EXPECT_TRUE(log.lines().empty());
}

// A reader gone and a full device: the kernel's transfer fails, the loop
// meets the same failure and reports it as copy_fd does; errno is that of
// the failed write, for the caller's own message.
TEST_F(Stream, AFailedWriteIsReportedAsCopyFdReportsIt)
{
    struct Sink {
        const char *name;
        int error;
    };
    const Sink sinks[] = {{"broken pipe", EPIPE}, {"/dev/full", ENOSPC}};
    const std::string data = pattern(std::size_t{1} << 20);
    for (Kind from : {Kind::File, Kind::Pipe}) {
        for (const Sink &sink : sinks) {
            SCOPED_TRACE(std::string("from a ") + name_of(from) + " to a " + sink.name);
            TempDir dir;
            Source source(from, data, dir);
            UniqueFd to = sink.error == EPIPE ? broken_pipe() : UniqueFd(open(sink.name, O_WRONLY | O_CLOEXEC));
            LogRecorder log;
            errno = 0;
            EXPECT_EQ(stream_fd(source.fd(), to.get()), 0);
            EXPECT_EQ(errno, sink.error);
            ASSERT_EQ(log.lines().size(), 2u);
            EXPECT_EQ(log.texts()[0].rfind("files: write buf ", 0), 0u) << log.texts()[0];
            EXPECT_EQ(log.texts()[1], "files: cannot write chuck from " + std::to_string(source.fd()) + " to " +
                                          std::to_string(to.get()) + " - (" + std::to_string(sink.error) + ") " +
                                          strerror(sink.error));
        }
    }
}

// A file size limit stops the kernel's transfer half-way: the loop goes on
// from exactly there, meets the limit too and reports it. The destination
// holds everything up to the limit, nothing twice.
TEST_F(Stream, AWriteThatFailsHalfWayStopsAtTheSameByte)
{
    constexpr rlim_t kLimit = 100000;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const struct rlimit limit = {kLimit, old_limit.rlim_max};
    const std::string data = pattern(std::size_t{1} << 20);
    for (Kind from : {Kind::File, Kind::Pipe}) {
        SCOPED_TRACE(std::string("from a ") + name_of(from));
        TempDir dir;
        Source source(from, data, dir);
        Destination destination(Kind::File, dir);
        LogRecorder log;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const int copied = stream_fd(source.fd(), destination.fd());
        const int error = errno;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
        EXPECT_EQ(copied, 0);
        EXPECT_EQ(error, EFBIG);
        EXPECT_TRUE(destination.received() == (destination.prefix() + data).substr(0, kLimit));
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_NE(log.texts()[1].find(" - (27) File too large"), std::string::npos) << log.texts()[1];
    }
}

// stream_file_to_fd against copy_file_to_fd(path, 0, 0, to): the same
// bytes, the same log lines, the same errno.
TEST_F(Stream, AFileGoesOutAsCopyFileToFdSendsIt)
{
    TempDir dir;
    const std::string data = pattern((std::size_t{1} << 20) + 3);
    write_file(dir / "message", data);
    mkdir((dir / "directory").c_str(), 0700);
    struct Case {
        const char *name;
        std::string path;
        const char *sink;  // "file", "broken pipe" or a device
        int result;
    };
    const Case cases[] = {
        {"passed whole", dir / "message", "file", 1},
        {"missing", dir / "missing", "file", 0},
        {"a directory", dir / "directory", "file", 0},
        {"reader gone", dir / "message", "broken pipe", 0},
        {"full device", dir / "message", "/dev/full", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Outcome {
            int result;
            int error;
            std::vector<std::string> log;
            std::string written;
        };
        auto run = [&](auto copy) {
            const std::string out = dir / "out";
            const bool to_file = std::string(c.sink) == "file";
            UniqueFd to;
            if (std::string(c.sink) == "broken pipe") {
                to = broken_pipe();
            } else {
                to.reset(open(to_file ? out.c_str() : c.sink, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            }
            LogRecorder log;
            errno = 0;
            Outcome outcome;
            outcome.result = copy(c.path.c_str(), to.get());
            outcome.error = errno;
            outcome.log = without_addresses(log.texts());
            outcome.written = to_file ? read_file(out) : "";
            return outcome;
        };
        const Outcome streamed = run([](const char *path, int to) { return stream_file_to_fd(path, to); });
        const Outcome copied = run([](const char *path, int to) { return copy_file_to_fd(path, 0, 0, to); });
        EXPECT_EQ(streamed.result, c.result);
        EXPECT_EQ(copied.result, c.result);
        if (c.result == 0) {
            EXPECT_NE(streamed.error, 0);
            EXPECT_EQ(streamed.error, copied.error);
        }
        EXPECT_FALSE(streamed.log.empty() && c.result == 0);
        EXPECT_EQ(streamed.log, copied.log);
        EXPECT_TRUE(streamed.written == copied.written);
        if (c.result == 1) {
            EXPECT_TRUE(streamed.written == data);
        }
    }
}

}  // namespace
