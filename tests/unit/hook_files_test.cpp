/*
 * Tests the descriptor and file copying calls from files.h, mostly through the log lines they
 * leave in a LogRecorder. BrokenPipe supplies a descriptor whose writes fail with EPIPE, errno 32.
 * Failures stack: a failed write_all logs first, copy_fd then adds its message, and
 * copy_file_to_fd adds a third, innermost first. The spool tests depend on whether
 * /usr/local/kcp/handlers/spool exists: one runs only where it is absent, the other two only
 * inside the sandbox where it is present.
 */
#include "capture.h"
#include "files.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using kcptest::LogRecorder;
using kcptest::read_file;
using kcptest::TempDir;
using kcptest::write_file;

namespace {

// Cycles through a to z, so a chunk copied twice, skipped or out of place changes the content;
// e.g. pattern(28) is "abc...zab".
std::string pattern(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    return data;
}

// A pipe whose reader is gone: writes fail with EPIPE once SIGPIPE is ignored.
struct BrokenPipe {
    int write_end = -1;
    BrokenPipe()
    {
        // SIGPIPE stays ignored for the rest of the process, so failing writes return EPIPE
        // instead of ending the test binary.
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // Closing the read end at once is what makes every later write fail.
        close(fds[0]);
        write_end = fds[1];
    }
    ~BrokenPipe() { close(write_end); }
};

}  // namespace

TEST(WriteAll, ZeroLengthNeverCallsWrite)
{
    LogRecorder log;
    // A zero length returns success even with descriptor -1 and logs nothing.
    EXPECT_EQ(write_all(-1, "x", 0), 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(WriteAll, AFailedWriteIsLoggedWithTheCallersBuffer)
{
    LogRecorder log;
    BrokenPipe sink;
    const char data[] = "hello";
    EXPECT_EQ(write_all(sink.write_end, data, 5), 0);
    char expected[256];
    // The expected line carries the exact address passed in, the length and the descriptor, then
    // errno 32 and its text.
    snprintf(expected, sizeof expected, "files: write buf %p[5] to fd (%d) error - (32) Broken pipe",
             static_cast<const void *>(data), sink.write_end);
    ASSERT_EQ(log.texts(), std::vector<std::string>{expected});
    EXPECT_EQ(log.lines()[0].priority, LOG_ERR);
}

TEST(CopyFd, CopiesUpToTheLimitOrTheEnd)
{
    struct Case {
        std::size_t source;
        unsigned limit;
        std::size_t copied;
    };
    // Each row is source size, limit and bytes expected: a limit of 0 copies everything, a limit
    // above the size copies the whole source, and limits that are or are not multiples of 4096
    // both stop exactly.
    const Case cases[] = {
        {0, 0, 0},          {4096, 10, 10},     {4096, 4096, 4096}, {100, 1000, 100},
        {10000, 0, 10000},  {10000, 4096, 4096}, {10000, 5000, 5000}, {8192, 8192, 8192},
        {1 << 20, 0, 1 << 20},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string data = pattern(c.source);
        write_file(dir / "in", data);
        int in = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
        int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // Created after the files are opened; the recorder clears earlier lines when constructed.
        LogRecorder log;
        EXPECT_EQ(copy_fd(in, out, c.limit), 1) << c.source << "/" << c.limit;
        EXPECT_EQ(read_file(dir / "out"), data.substr(0, c.copied)) << c.source << "/" << c.limit;
        EXPECT_TRUE(log.lines().empty());
        close(in);
        close(out);
    }
}

TEST(CopyFd, NegativeDescriptorsFailSilently)
{
    LogRecorder log;
    // A negative descriptor on either side returns 0 without any log line.
    EXPECT_EQ(copy_fd(-1, 1, 0), 0);
    EXPECT_EQ(copy_fd(0, -1, 0), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CopyFd, AReadErrorIsLogged)
{
    TempDir dir;
    int write_only = open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    LogRecorder log;
    // Reading a write-only descriptor fails, and the message carries no errno text.
    EXPECT_EQ(copy_fd(write_only, write_only, 0), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"files: cannot read file with message"});
    close(write_only);
}

TEST(CopyFd, AWriteErrorLogsBothMessages)
{
    TempDir dir;
    write_file(dir / "in", "message");
    int in = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    BrokenPipe sink;
    LogRecorder log;
    EXPECT_EQ(copy_fd(in, sink.write_end, 0), 0);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.texts()[0].rfind("files: write buf ", 0), 0u);
    // copy_fd's own line names both descriptors and the errno of the failed write.
    EXPECT_EQ(log.texts()[1], "files: cannot write chuck from " + std::to_string(in) + " to " +
                                  std::to_string(sink.write_end) + " - (32) Broken pipe");
    close(in);
}

TEST(CopyFileToFd, CopiesFromTheOffset)
{
    TempDir dir;
    write_file(dir / "in", "0123456789");
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Offset 4 and limit 3 give "456", offset 8 with no limit gives "89", and an offset past the
    // end copies nothing but still returns 1, so the file holds "45689".
    EXPECT_EQ(copy_file_to_fd((dir / "in").c_str(), 4, 3, out), 1);
    EXPECT_EQ(copy_file_to_fd((dir / "in").c_str(), 8, 0, out), 1);
    EXPECT_EQ(copy_file_to_fd((dir / "in").c_str(), 50, 0, out), 1);
    EXPECT_EQ(read_file(dir / "out"), "45689");
    close(out);
}

TEST(CopyFileToFd, MissingFile)
{
    LogRecorder log;
    // Opening the source fails, so descriptor 1 is never written.
    EXPECT_EQ(copy_file_to_fd("/nonexistent/spool/x", 0, 0, 1), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               "files: cannot open file /nonexistent/spool/x with message - No such file or directory"});
}

TEST(CopyFileToFd, AWriteErrorLogsThreeMessagesInnermostFirst)
{
    TempDir dir;
    write_file(dir / "in", "message");
    BrokenPipe sink;
    LogRecorder log;
    EXPECT_EQ(copy_file_to_fd((dir / "in").c_str(), 0, 0, sink.write_end), 0);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.texts()[0].rfind("files: write buf ", 0), 0u);
    EXPECT_EQ(log.texts()[1].rfind("files: cannot write chuck from ", 0), 0u);
    // The outer line names the source path and the destination descriptor, without errno.
    EXPECT_EQ(log.texts()[2], "files: cannot write file " + dir / "in" + " to " + std::to_string(sink.write_end));
}

TEST(SpoolStdin, WithoutTheSpoolDirectoryNothingIsLeft)
{
    struct stat st {};
    // Runs only on a host without the spool directory, where spool_stdin fails with errno 2.
    if (stat("/usr/local/kcp/handlers/spool", &st) == 0) {
        GTEST_SKIP() << "this host has a real spool directory; the sandboxed run covers it";
    }
    LogRecorder log;
    EXPECT_FALSE(spool_stdin().has_value());
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"cannot create temporary file - (2) No such file or directory"});
}

// Run by the process tests inside the sandbox, where the spool directory is
// private; skipped on a host without one.
TEST(SpoolStdinInSandbox, SavesStandardInputIntoANewSpoolFile)
{
    struct stat st {};
    if (stat("/usr/local/kcp/handlers/spool", &st) != 0) {
        GTEST_SKIP() << "needs the sandbox's spool directory";
    }
    // Standard input must be a seekable file here, since it is read once for the expected content
    // and rewound before each spool call.
    const std::string expected = kcptest::read_all(STDIN_FILENO);
    ASSERT_EQ(lseek(STDIN_FILENO, 0, SEEK_SET), 0);
    LogRecorder log;
    auto first = spool_stdin();
    ASSERT_EQ(lseek(STDIN_FILENO, 0, SEEK_SET), 0);
    auto second = spool_stdin();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    // Two calls on the same input give two different names, each the spool prefix followed by six
    // more characters.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->rfind("/usr/local/kcp/handlers/spool/message", 0), 0u);
    EXPECT_EQ(first->size(), std::string("/usr/local/kcp/handlers/spool/message").size() + 6);
    EXPECT_EQ(read_file(*first), expected);
    EXPECT_TRUE(log.lines().empty());
    // The spool files are removed by the test itself.
    unlink(first->c_str());
    unlink(second->c_str());
}

TEST(SpoolStdinInSandbox, AnUnreadableInputLeavesNoFile)
{
    struct stat st {};
    if (stat("/usr/local/kcp/handlers/spool", &st) != 0) {
        GTEST_SKIP() << "needs the sandbox's spool directory";
    }
    int saved = dup(STDIN_FILENO);
    int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // A write-only /dev/null as standard input makes the read inside spool_stdin fail.
    dup2(write_only, STDIN_FILENO);
    LogRecorder log;
    EXPECT_FALSE(spool_stdin().has_value());
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(write_only);
    // copy_fd's read message comes first, then spool_stdin's own.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"files: cannot read file with message",
                                                     "cannot save message from stdin to temporary file"}));
}
