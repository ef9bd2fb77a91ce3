// The installed stand-ins at their real paths inside the sandbox, run
// directly and through the runner the restore tool uses.
#include "journal.h"
#include "sandbox.h"
#include "spamd_service.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kcptest::RunOptions;
using kcptest::RunResult;
using kcptest::Sandbox;

namespace {

using Commands = std::vector<std::vector<std::string>>;

// Both sievectl paths are expected to write to the same journal.
constexpr char kAdminSievectl[] = "/usr/local/kcp/admin/bin/sievectl";
constexpr char kSbinSievectl[] = "/usr/local/kcp/admin/sbin/sievectl";
constexpr char kHooksync[] = "/usr/lib/kelto-9.0/hooksync";

// Formats the status and both output streams for a failing expectation.
std::string describe(const RunResult &result)
{
    return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

// gtest builds a new fixture, and so a new Sandbox object, for each TEST_F.
class Standins : public testing::Test {
protected:
    RunResult run(std::vector<std::string> argv)
    {
        RunOptions options;
        options.argv = std::move(argv);
        options.standins = true;
        // Only the commands matter here, not the daemon.
        sandbox_.write_file(kcp_standins::kSpamdMaskFile, "");
        // The mask file is written again before each run, so every command in a test sees it.
        return sandbox_.run(options);
    }

    // Reads the named journal through its host-side path, one recorded argv per accepted command,
    // argv[0] included.
    Commands journal(const char *name) const
    {
        return kcp_standins::journal_read(sandbox_.host_path(kcp_standins::journal_path(name)));
    }

    Sandbox sandbox_;
};

}  // namespace

// Runs one command through each path and expects nothing on either stream, with the journal
// recording each argv exactly as passed, quotes and $(x) included.
TEST_F(Standins, SievectlRecordsEachAcceptedCommandAtBothPlaces)
{
    const Commands accepted = {
        {kAdminSievectl, "restart"},
        {kSbinSievectl, "--mailname", "user@example.com", "--enable-mailname", "--action", "delete"},
        {kAdminSievectl, "--add-to-whitelist", "friend's\"list\"$(x)", "--mailname", "user@example.com"},
    };
    sandbox_.make_dir("/var/qmail/mailnames/example.com/user");
    for (const auto &argv : accepted) {
        RunResult result = run(argv);
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    // The journal keeps the commands in run order and with the path each was invoked by.
    EXPECT_EQ(journal(kcp_standins::kSievectlJournal), accepted);
}

// Each vector is refused: the first has no command, the second an invalid mail address, the third
// a non-numeric --max-children.
TEST_F(Standins, SievectlRefusesOtherCommandsWithUsage)
{
    for (const std::vector<std::string> &argv : Commands{{kAdminSievectl},
                                                         {kAdminSievectl, "--mailname", "*@*"},
                                                         {kSbinSievectl, "start", "--max-children", "x"}}) {
        RunResult result = run(argv);
        EXPECT_EQ(result.status, 2) << describe(result);
        EXPECT_EQ(result.out, "");
        // rfind with start 0 is a prefix test: stderr must begin with "sievectl: ".
        EXPECT_EQ(result.err.rfind("sievectl: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("\nusage: sievectl restart\n"), std::string::npos) << result.err;
    }
    // Refused commands leave no journal entry.
    EXPECT_EQ(journal(kcp_standins::kSievectlJournal), Commands{});
}

// Only the exact argv {hooksync, "refresh"} succeeds; no argument, another word, or an extra
// argument each exit with status 2 and the one-line usage.
TEST_F(Standins, HooksyncAcceptsOnlyRefresh)
{
    RunResult result = run({kHooksync, "refresh"});
    EXPECT_EQ(result.status, 0) << describe(result);
    for (const std::vector<std::string> &argv : Commands{{kHooksync}, {kHooksync, "sync"}, {kHooksync, "refresh", "x"}}) {
        RunResult refused = run(argv);
        EXPECT_EQ(refused.status, 2) << describe(refused);
        EXPECT_EQ(refused.err, "usage: hooksync refresh\n");
    }
    // Of the four runs, only the accepted one is recorded.
    EXPECT_EQ(journal(kcp_standins::kHooksyncJournal), (Commands{{kHooksync, "refresh"}}));

    // The registry runs it only as a regular file with the owner's execute bit.
    RunResult mode = run({"/usr/bin/stat", "-c", "%F %A", kHooksync});
    // stat -c "%F %A" prints the file type and the permission string.
    EXPECT_EQ(mode.out, "regular file -rwxr-xr-x\n") << describe(mode);
}

// The runner is given the name sievectl twice, and the journal shows the program received the
// second copy as argv[0], not the full path.
TEST_F(Standins, TheRestoreToolsRunnerReachesSievectl)
{
    RunResult accepted = run({KCP_RUN_ADMIN_UTILITY, "sievectl", "sievectl", "--mailname", "a@example.com",
                              "--disable-mailname", "--sensitivity", "5"});
    EXPECT_EQ(accepted.status, 0) << describe(accepted);
    EXPECT_EQ(accepted.err, "");

    RunResult refused = run({KCP_RUN_ADMIN_UTILITY, "sievectl", "sievectl", "--mailname"});
    EXPECT_EQ(refused.status, 2) << describe(refused);
    EXPECT_NE(refused.err.find("/usr/local/kcp/admin/bin/sievectl execution failed:\nsievectl: --mailname needs a "
                               "value\nusage: "),
              std::string::npos)
        << refused.err;

    EXPECT_EQ(journal(kcp_standins::kSievectlJournal),
              (Commands{{"sievectl", "--mailname", "a@example.com", "--disable-mailname", "--sensitivity", "5"}}));
}

TEST_F(Standins, OnlyRunsThatAskForThemHaveThem)
{
    RunOptions options;
    options.argv = {"/bin/sh", "-c", std::string("ls ") + kAdminSievectl + " " + kHooksync + " 2>/dev/null; true"};
    RunResult result = sandbox_.run(options);
    EXPECT_EQ(result.out, "") << describe(result);
}
