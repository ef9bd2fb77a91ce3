// The utility runners that need no panel path, and popen_exec.
#include "capture.h"
#include "exec_support.h"
#include "kelto/exec_runners.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <string>

using kcptest::Argv;
using kcptest::capture_std_streams;
using kcptest::Captured;
using kcptest::shell;

namespace {

// Runs fork_execv_report, fork_execl_report, run_utility, popen_exec and popen_exec_report under
// capture_std_streams. On failure, the report runners relay the child's standard output to the
// caller's standard error, then print "<path> execution failed:" and the child's standard error on
// both streams. report() runs one /bin/sh script this way with an optional quiet flag. The popen
// tests cover output longer than one read, exit codes, commands ended by a signal, and the text
// popen_exec_report prints for each of these.
constexpr char kSh[] = "/bin/sh";

struct Reported {
    int result;
    Captured streams;
};

Reported report(const std::string &script, int quiet = 0)
{
    Argv argv(shell(script));
    Reported r{};
    errno = 0;
    // errno is cleared before each run so every case starts from the same value.
    r.streams = capture_std_streams([&] { r.result = fork_execv_report(kSh, argv.get(), quiet); });
    return r;
}

}  // namespace

TEST(ForkExecvReport, FailureShowsTheOutputThenTheVerdict)
{
    struct Case {
        const char *name;
        std::string script;
        int result;
        std::string err;  // the verdict also goes to standard output
        std::string verdict;
    };
    // A killed child gives -1, with a verdict but no error text after it.
    const Case cases[] = {
        {"success says nothing", "echo out; echo err >&2", 0, "", ""},
        {"usage and complaint", "echo 'usage: x'; echo 'bad option' >&2; exit 2", 2, "usage: x\n",
         "/bin/sh execution failed:\nbad option\n"},
        {"percent signs unchanged", "echo '100% %s %n'; echo '50% %d' >&2; exit 1", 1, "100% %s %n\n",
         "/bin/sh execution failed:\n50% %d\n"},
        {"empty but captured streams", "exit 3", 3, "", "/bin/sh execution failed:\n"},
        {"killed", "echo partial; kill -KILL $$", -1, "partial\n", "/bin/sh execution failed:\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reported r = report(c.script);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.streams.err, c.err + c.verdict);
        EXPECT_EQ(r.streams.out, c.verdict);
    }
}

TEST(ForkExecvReport, NothingCapturedIsSaidSo)
{
    // The child ends while a descendant holds both pipes without writing:
    // the status comes first, no read ever happens.
    kcptest::TempDir dir;
    // The shell exits with 5 at once, while the sleeper keeps both pipes open and writes nothing.
    Reported r = report("sleep 30 </dev/null & echo $! > " + dir / "pid" + "; exit 5");
    const std::string pid = kcptest::read_file(dir / "pid");
    ASSERT_FALSE(pid.empty());
    // The sleeper is ended only after report returned, so the result does not depend on it.
    kill(std::stoi(pid), SIGKILL);
    EXPECT_EQ(r.result, 5);
    EXPECT_EQ(r.streams.err, "/bin/sh execution failed (no output)\n");
    EXPECT_EQ(r.streams.out, "/bin/sh execution failed (no output)\n");
}

TEST(ForkExecvReport, QuietReportsNothing)
{
    // A quiet flag of 1 prints nothing even on failure, yet the exit code 6 still comes back.
    Reported r = report("echo out; echo err >&2; exit 6", 1);
    EXPECT_EQ(r.result, 6);
    EXPECT_EQ(r.streams.err, "");
    EXPECT_EQ(r.streams.out, "");
}

TEST(ForkExeclReport, TheStringsAreTheWholeVector)
{
    int result = 0;
    errno = 0;
    Captured streams = capture_std_streams([&] {
        // "name" is $0; the script echoes it to standard error, so it appears in the verdict.
        result = fork_execl_report(kSh, "name", "-c", "echo \"$0\" >&2; exit 9", static_cast<char *>(nullptr));
    });
    EXPECT_EQ(result, 9);
    EXPECT_EQ(streams.out, "/bin/sh execution failed:\nname\n");
}

TEST(RunUtility, ElementZeroIsThePath)
{
    int result = 0;
    errno = 0;
    Captured streams = capture_std_streams(
        [&] { result = run_utility(kSh, "-c", "echo \"$0 $1\" >&2; exit 1", "one", static_cast<char *>(nullptr)); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(streams.out, "/bin/sh execution failed:\none \n");
}

TEST(PopenExec, ReturnsTheOutputAndTheExitCode)
{
    struct Case {
        const char *name;
        const char *command;
        int code;
        std::string out;
    };
    // 10000 bytes take more than one read step, per the case name.
    const std::string long_output = std::string(10000, 'y');
    const Case cases[] = {
        {"success", "echo hello", 0, "hello\n"},
        {"longer than one step", "head -c 10000 /dev/zero | tr '\\0' y", 0, long_output},
        {"exit code", "echo partial; exit 5", 5, "partial\n"},
        {"no output", "true", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> out;
        EXPECT_EQ(popen_exec(out, c.command), c.code);
        EXPECT_EQ(out, c.out);
    }
}

TEST(PopenExec, ACommandEndedBySignalIsAFailure)
{
    std::optional<std::string> out;
    int code = 0;
    Captured streams = capture_std_streams([&] { code = popen_exec(out, "echo before; kill -KILL $$"); });
    // A command ended by a signal gives -1, while the output written before it is kept.
    EXPECT_EQ(code, -1);
    EXPECT_EQ(out, "before\n");
    EXPECT_EQ(streams.err, "popen_exec: command killed by signal 9\n");
}

TEST(PopenExecReport, ReportsFailuresWithTheOutput)
{
    struct Case {
        const char *command;
        int code;
        std::string report;
    };
    const Case cases[] = {
        {"true", 0, ""},
        {"echo '5% done'; exit 3", 3, "popen_exec: command failed code: 3 , 5% done\n\n"},
        {"exit 4", 4, "popen_exec: command failed code: 4 , error: none\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        int code = 0;
        errno = 0;
        Captured streams = capture_std_streams([&] { code = popen_exec_report(c.command); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(streams.err, c.report);
        EXPECT_EQ(streams.out, c.report);
    }

    int code = 0;
    Captured streams = capture_std_streams([&] { code = popen_exec_report("kill -KILL $$"); });
    // A command killed by a signal gives -1 and a report naming an interrupted system call,
    // followed by its "System error 4" line.
    EXPECT_EQ(code, -1);
    EXPECT_EQ(streams.out,
              "popen_exec: failed to execute command: Interrupted system call\n\nSystem error 4: Interrupted system call\n");
}
