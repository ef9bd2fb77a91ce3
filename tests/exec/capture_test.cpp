// The output-capturing runners against real child programs.
#include "capture.h"
#include "exec_support.h"
#include "kelto/exec_capture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <unistd.h>

using kcptest::Argv;
using kcptest::capture_std_streams;
using kcptest::Captured;
using kcptest::read_file;
using kcptest::seconds_since;
using kcptest::shell;
using kcptest::TempDir;

namespace {

// Runs fork_execv_getouterr, fork_execv_getout, fork_execvv_getoutput, their execl forms and
// fork_exec_fd against /bin/sh scripts and a path that does not exist. Argument vectors come from
// Argv and shell(); getouterr bundles the exit result with both optional buffers. The cases cover
// stream contents and order, output larger than a pipe, zero bytes, exit codes, death by signal
// (-1), failed exec (255), and callers whose descriptors 0 and 1 are closed. They also cover
// daemons that keep the pipes open after the child ends, and fork_exec_fd's refusal of standard
// descriptors.
constexpr char kSh[] = "/bin/sh";
// Running this path makes execv fail in the child.
constexpr char kMissing[] = "/nonexistent/program";

// Ten-byte lines "000000000\n", "000000001\n", ...: 1000 of them are 10000
// bytes in which every position is checkable.
std::string numbered_lines(int count)
{
    std::string text;
    char line[16];
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof line, "%09d\n", i);
        text += line;
    }
    return text;
}
// Prints the same 10000 bytes as numbered_lines(1000), so the captured buffer can be compared
// whole.
constexpr char kNumberedLinesScript[] = "i=0; while [ $i -lt 1000 ]; do printf '%09d\\n' $i; i=$((i+1)); done";

// A script that leaves a sleeper holding its output pipes and records the
// sleeper's pid, so that the test can end it.
std::string leave_sleeper(const std::string &pid_file, const std::string &then)
{
    // The sleeper keeps the inherited stdout and stderr, and so the runner's pipes, while its
    // stdin comes from /dev/null. $! is its pid, saved so the test can end it after the runner
    // returns.
    return "sleep 30 </dev/null & echo $! > " + pid_file + "; " + then;
}

void kill_sleeper(const std::string &pid_file)
{
    const std::string pid = read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    // SIGKILL ends the sleeper so that it does not keep running for its 30 seconds after the test.
    EXPECT_EQ(kill(std::stoi(pid), SIGKILL), 0);
}

struct Outputs {
    int result;
    std::optional<std::string> out;
    std::optional<std::string> err;
};

Outputs getouterr(const char *path, std::vector<std::string> args)
{
    Argv argv(std::move(args));
    Outputs o{};
    // Both buffers start as nullopt from value-initialization, so a buffer left unset stays
    // distinguishable from an empty one.
    o.result = fork_execv_getouterr(o.out, o.err, path, argv.get());
    return o;
}

std::string shown(const std::optional<std::string> &buffer)
{
    // Shows a null buffer as null and a set one in quotes, so an empty string and no buffer read
    // differently in a failure message.
    return buffer ? "\"" + *buffer + "\"" : "null";
}

}  // namespace

TEST(ForkExecvGetouterr, CapturesEachStreamInOrder)
{
    struct Case {
        const char *name;
        std::string script;
        int result;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"10000 bytes", kNumberedLinesScript, 0, numbered_lines(1000), ""},
        {"alternating streams", "for i in 1 2 3; do echo out$i; echo err$i >&2; done; exit 4", 4,
         "out1\nout2\nout3\n", "err1\nerr2\nerr3\n"},
        // Far more than a pipe holds on the stream not read first: no deadlock.
        {"much on standard error", "head -c 300000 /dev/zero | tr '\\0' e >&2; echo done", 0, "done\n",
         std::string(300000, 'e')},
        {"zero bytes are kept", "printf 'a\\0b'; printf '%%\\0%%' >&2", 0, std::string("a\0b", 3),
         std::string("%\0%", 3)},
        {"exit code 255", "echo last words >&2; exit 255", 255, "", "last words\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outputs o = getouterr(kSh, shell(c.script));
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(ForkExecvGetouterr, SilentChildGivesEmptyOrUnreadBuffers)
{
    Outputs o = getouterr("/bin/true", {"true"});
    EXPECT_EQ(o.result, 0);
    // A silent child may leave the buffers unread (nullopt) or empty; both are accepted.
    EXPECT_TRUE(!o.out || o.out->empty()) << shown(o.out);
    EXPECT_TRUE(!o.err || o.err->empty()) << shown(o.err);
}

// A child that ends while a daemon it started still holds the pipes: every
// capturing runner returns one quiet second after the child's end, with the
// child's exit code and what was written before, instead of waiting for the
// daemon.
TEST(CapturingRunners, ReturnSoonWhileADescendantHoldsThePipes)
{
    using Runner = std::function<int(std::optional<std::string> &, std::optional<std::string> &, char *const *)>;
    struct Case {
        const char *name;
        Runner run;
        std::string then;  // what the child does after starting the daemon
        int result;
        std::optional<std::string> err;  // empty when standard error is not captured apart
    };
    // The getoutput case exits 0 without an exit command, and its err stays nullopt because that
    // runner has no separate error buffer.
    const Case cases[] = {
        {"getouterr", [](auto &out, auto &err, char *const *argv) { return fork_execv_getouterr(out, err, kSh, argv); },
         "echo started; echo note >&2; exit 7", 7, "note\n"},
        {"getout", [](auto &out, auto &, char *const *argv) { return fork_execv_getout(out, kSh, argv); },
         "echo started; exit 7", 7, std::nullopt},
        {"getoutput", [](auto &out, auto &, char *const *argv) { return fork_execvv_getoutput(out, kSh, argv); },
         "echo started", 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Argv argv(shell(leave_sleeper(dir / "pid", c.then)));
        std::optional<std::string> out;
        std::optional<std::string> err;
        const auto start = std::chrono::steady_clock::now();
        const int result = c.run(out, err, argv.get());
        // The time is taken before kill_sleeper, so it measures only the runner, not the sleeper's
        // end.
        const double elapsed = seconds_since(start);
        kill_sleeper(dir / "pid");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, "started\n");
        EXPECT_EQ(err, c.err);
        // One quiet second after the child's end, plus scheduling slack.
        EXPECT_LT(elapsed, 3.0);
    }
}

TEST(ForkExecvGetouterr, ChildKilledBySignalGivesMinusOne)
{
    // $$ is the shell's own pid, so the shell kills itself after writing; the result is -1, and
    // the text written before is kept.
    Outputs o = getouterr(kSh, shell("echo before; kill -KILL $$"));
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.out, "before\n");
}

TEST(ForkExecvGetouterr, FailedExecGives255AndTheReasonInTheErrorBuffer)
{
    Outputs o = getouterr(kMissing, {"missing"});
    EXPECT_EQ(o.result, 255);
    EXPECT_EQ(o.err, "fork_execv: execv(\"/nonexistent/program\") failed: No such file or directory\n");
    EXPECT_TRUE(!o.out || o.out->empty()) << shown(o.out);
}

TEST(ForkExecvGetouterr, WorksWhenTheCallersStandardDescriptorsAreClosed)
{
    // With 0 and 1 closed, a new pipe would land on them, where the child's
    // slot plan reads them as "inherit".
    const int saved_in = dup(0);
    const int saved_out = dup(1);
    ASSERT_GE(saved_in, 0);
    ASSERT_GE(saved_out, 0);
    // Flushing first keeps buffered test output from being written after descriptor 1 is closed.
    fflush(stdout);
    close(0);
    close(1);
    Outputs o = getouterr(kSh, shell("echo out; echo err >&2"));
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "out\n");
    EXPECT_EQ(o.err, "err\n");
}

TEST(ForkExeclGetouterr, TheStringsAreTheWholeVector)
{
    std::optional<std::string> out;
    std::optional<std::string> err;
    // The strings are the whole vector: "name" becomes $0, "a b" becomes $1, and "%s" reaches the
    // shell as plain text.
    EXPECT_EQ(fork_execl_getouterr(out, err, kSh, "name", "-c", "echo \"$0|$1\"", "a b", "%s",
                                   static_cast<char *>(nullptr)),
              0);
    EXPECT_EQ(out, "a b|%s\n");
}

TEST(ForkExecvGetout, CapturesStandardOutputOnlyAndLeavesStandardErrorInherited)
{
    std::optional<std::string> out;
    int result = 0;
    Argv argv(shell("echo out; echo err >&2; exit 3"));
    // Standard error is inherited, so the child's "err" reaches the test's own captured stderr,
    // while its stdout goes only to out.
    Captured streams = capture_std_streams([&] { result = fork_execv_getout(out, kSh, argv.get()); });
    EXPECT_EQ(result, 3);
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(streams.err, "err\n");
    EXPECT_EQ(streams.out, "");

    std::optional<std::string> listed;
    // "100%" comes back unchanged.
    EXPECT_EQ(fork_execl_getout(listed, "/bin/echo", "echo", "100%", static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(listed, "100%\n");
}

TEST(ForkExecvvGetoutput, JudgesTheChildAndKeepsOutputOnlyOnSuccess)
{
    struct Case {
        const char *name;
        const char *path;
        std::vector<std::string> argv;
        int result;
        std::optional<std::string> out;
        std::string report;  // on both streams
    };
    // getoutput merges both streams into out on success. On failure, out ends as nullopt and the
    // report, followed by the captured output, goes to both streams.
    const Case cases[] = {
        {"success, both streams mixed", kSh, shell("echo out; echo err >&2"), 0, "out\nerr\n", ""},
        {"exit code 3", kSh, shell("printf x; exit 3"), 3, std::nullopt, "utility /bin/sh failed (result=3):\nx\n"},
        {"percent signs", kSh, shell("printf '100%% %%s'; exit 1"), 1, std::nullopt,
         "utility /bin/sh failed (result=1):\n100% %s\n"},
        {"killed", kSh, shell("printf 'dying'; kill -KILL $$"), -1, std::nullopt,
         "utility /bin/sh killed (signal 9):\ndying\n"},
        {"exec failure", kMissing, {"missing"}, 255, std::nullopt,
         "error:\nCannot exec /nonexistent/program:\nNo such file or directory\n"},
        {"10000 bytes", kSh, shell(kNumberedLinesScript), 0, numbered_lines(1000), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Argv argv(c.argv);
        // Starting from "stale" shows that every path either overwrites or clears the buffer.
        std::optional<std::string> out = "stale";
        int result = 0;
        errno = 0;
        Captured streams = capture_std_streams([&] { result = fork_execvv_getoutput(out, c.path, argv.get()); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(streams.err, c.report);
        EXPECT_EQ(streams.out, c.report);
    }
}

TEST(ForkExeclGetoutput, ThePathIsElementZero)
{
    std::optional<std::string> out;
    EXPECT_EQ(fork_execl_getoutput(out, kSh, "-c", "echo \"$0\"", static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(out, "/bin/sh\n");
}

class ForkExecFd : public testing::Test {
protected:
    void SetUp() override
    {
        kcptest::write_file(dir_ / "in", "input text");
        in_ = open((dir_ / "in").c_str(), O_RDONLY | O_CLOEXEC);
        out_ = open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Descriptors of at least 3 keep the test's files clear of the standard descriptors that
        // the runner refuses.
        ASSERT_GE(in_, 3);
        ASSERT_GE(out_, 3);
    }
    void TearDown() override
    {
        close(in_);
        close(out_);
    }
    int run(int fd_in, int fd_out, const char *path, std::vector<std::string> args, Captured &streams)
    {
        Argv argv(std::move(args));
        int result = 0;
        errno = 0;
        streams = capture_std_streams([&] { result = fork_exec_fd(fd_in, fd_out, path, argv.get()); });
        return result;
    }
    TempDir dir_;
    int in_ = -1;
    int out_ = -1;
};

TEST_F(ForkExecFd, ConnectsTheDescriptorsAndRelaysStandardError)
{
    Captured streams;
    EXPECT_EQ(run(in_, out_, kSh, shell("cat; echo '50% done' >&2; exit 4"), streams), 4);
    EXPECT_EQ(read_file(dir_ / "out"), "input text");
    EXPECT_EQ(streams.err, "50% done\n");
    EXPECT_EQ(streams.out, "50% done\n");
}

TEST_F(ForkExecFd, RefusesStandardDescriptorsBeforeStartingAnything)
{
    const std::string message = "values 0,1,2 not allowed for variables fd_in & fd_out\n";
    // Each pair has one descriptor that is 0, 1, 2 or -1, and every pair gets the same refusal.
    const std::pair<int, int> refused[] = {{0, out_}, {in_, 1}, {2, out_}, {in_, 0}, {-1, out_}};
    for (const auto &[fd_in, fd_out] : refused) {
        SCOPED_TRACE(std::to_string(fd_in) + "," + std::to_string(fd_out));
        Captured streams;
        EXPECT_EQ(run(fd_in, fd_out, kSh, shell("echo ran > " + dir_ / "ran"), streams), -1);
        EXPECT_EQ(streams.err, message);
        EXPECT_EQ(streams.out, message);
    }
    // Nothing at dir_/ran shows that none of the refused calls started a child.
    EXPECT_EQ(read_file(dir_ / "ran"), "");
}

TEST_F(ForkExecFd, ReportsASignalAndAFailedExec)
{
    Captured streams;
    EXPECT_EQ(run(in_, out_, kSh, shell("kill -KILL $$"), streams), -1);
    // The pid changes from run to run, so only its digits are matched.
    const std::regex killed("The child process with pid [0-9]+ killed by signal 9\n");
    EXPECT_TRUE(std::regex_match(streams.err, killed)) << streams.err;
    EXPECT_TRUE(std::regex_match(streams.out, killed)) << streams.out;

    EXPECT_EQ(run(in_, out_, kMissing, {"missing"}, streams), 255);
    // A failed exec gives 255, and its reason is printed on standard error.
    EXPECT_EQ(streams.err, "Error occured during execv():\nNo such file or directory.\n");
}
