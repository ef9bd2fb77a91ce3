// spam-hook against doubles of spamc and deliverquota: every outcome of the
// verdict table and every failure path, with exit status, the bytes on
// standard output and error, the syslog texts and the spool directory.
#include "hook_fixture.h"

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kcptest {
namespace {

// Same text as HookCall's default input, so a test that leaves input alone sends exactly this
// message.
const std::string kMessage = "From: a@example.net\nSubject: hello\n\nHi there.\n";
// The expected hook output when spamc's rewrite is passed on: the double's marker header in front
// of the unchanged message.
const std::string kMarked = "X-Spam-Double: yes\n" + kMessage;
// "46": the size the audit line must report when the input is a regular file.
const std::string kMessageSize = std::to_string(kMessage.size());

// Each place has its own expected exit status in the switch below: 0 for Passed, 1 for Dropped and
// SpamFolder, and 255 for Failed.
enum class Where { Passed, Dropped, SpamFolder, Failed };

// spamc_exit reaches the spamc double through SPAMC_DOUBLE_EXIT. args are the hook's arguments
// after argv[0].
struct Outcome {
    const char *name;
    int spamc_exit;
    std::vector<std::string> args;
    Where where;
};

// gtest prints a parameter with this in failure messages; printing just the name avoids a raw byte
// dump of the struct.
void PrintTo(const Outcome &outcome, std::ostream *os)
{
    *os << outcome.name;
}

class HookOutcomes : public HookTest, public testing::WithParamInterface<Outcome> {};

TEST_P(HookOutcomes, FollowTheVerdictAndTheActionWord)
{
    const Outcome &o = GetParam();
    HookCall call;
    call.args = o.args;
    // As the table expects, exit 0 gives a clean verdict, 1 gives spam, and any other value is a
    // spamc failure.
    call.env["SPAMC_DOUBLE_EXIT"] = std::to_string(o.spamc_exit);

    RunResult r = run_hook(call);

    switch (o.where) {
    case Where::Passed:
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kMarked);
        EXPECT_EQ(r.err, "PASS");
        expect_hook_log(r, {});
        // Spam under save also passes, so only the verdict word follows the exit code while the
        // action stays "passed".
        expect_audit(r, o.spamc_exit == 0 ? "clean" : "spam", "passed", kMessageSize);
        break;
    case Where::Dropped:
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "STOP");
        expect_hook_log(r, {});
        expect_audit(r, "spam", "dropped", kMessageSize);
        break;
    case Where::SpamFolder:
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "STOP");
        expect_hook_log(r, {});
        expect_audit(r, "spam", "filed", kMessageSize);
        // The folder gets the message as it came, not spamc's rewrite.
        EXPECT_EQ(recorded("deliverquota.argv"), std::string(kUserSpamFolder) + "\n");
        EXPECT_EQ(recorded("deliverquota.stdin"), kMessage);
        break;
    case Where::Failed:
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        // The double's exit code appears in the text; for example, exit 3 gives "... status code:
        // 3".
        expect_hook_log(r, {"Spamc execution failed with status code: " + std::to_string(o.spamc_exit)});
        expect_audit(r, "failed", "failure", kMessageSize);
        break;
    }
    // Outside the filing case, deliverquota must not have started at all.
    if (o.where != Where::SpamFolder) {
        EXPECT_FALSE(recorded_exists("deliverquota.argv"));
    }
    // spamc receives the original message on every outcome, failures included.
    EXPECT_EQ(recorded("spamc.stdin"), kMessage);
    // The spool file must be gone after every outcome.
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

// Only the exact lowercase words save and delete keep their meaning. With a spam verdict, any
// other word, whether capitalised or empty, files the message. Clean mail passes under any word or
// with no arguments. Dropping needs no mail name, as the SpamDeleteWithoutMailName row shows.
const Outcome kOutcomes[] = {
    {"CleanSave", 0, {"save", "ctx", kRecipient}, Where::Passed},
    {"CleanDelete", 0, {"delete", "ctx", kRecipient}, Where::Passed},
    {"CleanOtherWord", 0, {"move", "ctx", kRecipient}, Where::Passed},
    {"CleanWithoutArguments", 0, {}, Where::Passed},
    {"SpamSave", 1, {"save", "ctx", kRecipient}, Where::Passed},
    {"SpamDelete", 1, {"delete", "ctx", kRecipient}, Where::Dropped},
    {"SpamDeleteWithoutMailName", 1, {"delete"}, Where::Dropped},
    {"SpamCapitalSave", 1, {"Save", "ctx", kRecipient}, Where::SpamFolder},
    {"SpamCapitalDelete", 1, {"DELETE", "ctx", kRecipient}, Where::SpamFolder},
    {"SpamOtherWord", 1, {"move", "ctx", kRecipient}, Where::SpamFolder},
    {"SpamEmptyWord", 1, {"", "ctx", kRecipient}, Where::SpamFolder},
    {"SpamcFails2", 2, {"save", "ctx", kRecipient}, Where::Failed},
    {"SpamcFails3", 3, {"move", "ctx", kRecipient}, Where::Failed},
    {"SpamcFails255", 255, {"delete", "ctx", kRecipient}, Where::Failed},
};

// The generator makes each row's name the test name, so the names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HookOutcomes, testing::ValuesIn(kOutcomes),
                         [](const testing::TestParamInfo<Outcome> &info) { return info.param.name; });

TEST_F(HookTest, SpamcGetsItsFixedCommandLineAndOurStderr)
{
    HookCall call;
    call.args = {"save", "ctx", kRecipient};
    call.env["SPAMC_DOUBLE_STDERR"] = "spamc says hi\n";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 0);
    // The double writes one argument per line: -s 256000, -u with the recipient, -U with the spamd
    // socket, then -E.
    EXPECT_EQ(recorded("spamc.argv"), "-s\n256000\n-u\nuser@example.com\n-U\n/tmp/spamd_full.sock\n-E\n");
    // The verdict comes last, after whatever spamc wrote.
    EXPECT_EQ(r.err, "spamc says hi\nPASS");
}

TEST_F(HookTest, AMissingRecipientStopsBeforeSpamc)
{
    // DELIVERED_TO absent and DELIVERED_TO empty must fail identically.
    for (bool empty : {false, true}) {
        HookCall call;
        call.args = {"save", "ctx", kRecipient};
        // clear() also drops the default DELIVERED_TO entry.
        call.env.clear();
        if (empty) {
            call.env["DELIVERED_TO"] = "";
        }
        RunResult r = run_hook(call);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_hook_log(r, {"LOG recipient unknown: DELIVERED_TO is not set or empty"});
        expect_no_audit(r);
        EXPECT_FALSE(recorded_exists("spamc.argv"));
        EXPECT_EQ(spool_files(), std::vector<std::string>{});
    }
}

TEST_F(HookTest, SpamcEndedBySignal)
{
    HookCall call;
    call.args = {"save", "ctx", kRecipient};
    // The double ends itself with SIGKILL, so the hook sees a death by signal rather than an exit
    // code.
    call.env["SPAMC_DOUBLE_SIGNAL"] = "KILL";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // waitpid itself succeeded, so the text is that of errno 0.
    expect_hook_log(r, {"LOG unable to get child status: Success"});
    expect_audit(r, "failed", "failure", kMessageSize);
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

// A program that cannot be run is a start that failed: nothing of ours
// runs in between to print or exit, and the run fails with the start's
// errno. A file without execute bits over the program.
TEST_F(HookTest, ProgramsThatCannotBeExecuted)
{
    struct Case {
        const char *program;
        const char *action;
        std::string err;
        std::vector<std::string> log;
        const char *verdict;
    };
    // The EACCES from starting a file without execute bits, reported at the step that should have
    // produced the child pid.
    const std::string cannot_run = "LOG unable to get child pid: Permission denied";
    // If spamc cannot start, no verdict exists. If deliverquota cannot start, the verdict is
    // already spam, and the hook also prints its failure notice on standard error.
    const Case cases[] = {
        {"/usr/bin/spamc", "save", "", {cannot_run}, "failed"},
        {"/usr/bin/deliverquota", "move", "LOG some errors occured. See log for details",
         {cannot_run, "Unable to delivery message into Spam folder"}, "spam"},
    };
    // The host path is the source of the bind, while the file is written through its sandbox path;
    // mode 0644 has no execute bits.
    const std::string not_executable = sandbox_.host_path("/etc/kcp/not-executable");
    sandbox_.write_file("/etc/kcp/not-executable", "#!/bin/sh\n", 0644);
    make_user_maildir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        HookCall call;
        call.args = {c.action, "ctx", kRecipient};
        // A spam verdict under "move", so the deliverquota case actually reaches filing.
        call.env["SPAMC_DOUBLE_EXIT"] = "1";
        call.env["DELIVERQUOTA_DOUBLE_STORE"] = "1";
        // With doubles off, the fixture adds no binds of its own. The explicit list below binds
        // both doubles and then the unexecutable file over the program this case targets.
        call.doubles = false;
        // The later bind over the same path wins.
        call.bind_over = {{double_path("spamc"), "/usr/bin/spamc"},
                          {double_path("deliverquota"), "/usr/bin/deliverquota"},
                          {not_executable, c.program}};
        RunResult r = run_hook(call);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        expect_hook_log(r, c.log);
        expect_audit(r, c.verdict, "failure", kMessageSize);
        // Nothing may reach the folder when deliverquota never ran.
        EXPECT_EQ(spam_folder_messages(), std::vector<std::string>{});
        EXPECT_EQ(spool_files(), std::vector<std::string>{});
    }
}

// The signals ignored by a program at its start, from its SigIgn mask (hex,
// bit n-1 for signal n) as the doubles record it. glibc's two internal
// signals (32 and 33), which no program can set and which posix_spawn marks
// ignored in every child it starts, are left out.
std::vector<int> ignored_signals(const std::string &mask)
{
    // stoull throws on an empty or non-hex record. For example, mask "1002" has bits 1 and 12 set,
    // giving signals 2 and 13.
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    std::vector<int> signals;
    for (int signal = 1; signal <= 64; ++signal) {
        if ((bits >> (signal - 1) & 1) != 0 && signal != 32 && signal != 33) {
            signals.push_back(signal);
        }
    }
    return signals;
}

// The hook ignores SIGPIPE and SIGINT for itself; its children start with
// every signal at its default, so a spamc whose reader is gone ends instead
// of writing on.
TEST_F(HookTest, ChildrenStartWithNoSignalIgnored)
{
    make_user_maildir();
    HookCall call;
    call.args = {"move", "ctx", kRecipient};
    // Spam under "move" makes both spamc and deliverquota run, so both record a mask.
    call.env["SPAMC_DOUBLE_EXIT"] = "1";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "STOP");
    // ASSERT stops the test before an absent record would reach stoull as an empty string and
    // throw.
    ASSERT_TRUE(recorded_exists("spamc.sigign"));
    ASSERT_TRUE(recorded_exists("deliverquota.sigign"));
    EXPECT_EQ(ignored_signals(recorded("spamc.sigign")), std::vector<int>{});
    EXPECT_EQ(ignored_signals(recorded("deliverquota.sigign")), std::vector<int>{});
}

TEST_F(HookTest, SpoolFileGoneAfterSpamc)
{
    HookCall call;
    call.args = {"save", "ctx", kRecipient};
    // The double unlinks the file behind its standard output, so the hook's later read of the
    // spool file fails.
    call.env["SPAMC_DOUBLE_UNLINK_STDOUT"] = "1";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_hook_log(r, {"LOG unable to read tmp file: No such file or directory"});
    // spamc exited 0, so the verdict is clean; the failure comes only when the result is read
    // back.
    expect_audit(r, "clean", "failure", kMessageSize);
}

TEST_F(HookTest, MissingSpoolDirectory)
{
    // rmdir succeeds only on an empty directory, so this also checks that the fresh spool is
    // empty.
    ASSERT_EQ(rmdir(sandbox_.host_path(kSpoolDir).c_str()), 0);
    HookCall call;
    call.args = {"save", "ctx", kRecipient};
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_hook_log(r, {"LOG unable to create temporary file: No such file or directory"});
    expect_no_audit(r);  // the recipient is read after the spool file is made
    EXPECT_FALSE(recorded_exists("spamc.argv"));
}

TEST_F(HookTest, SpamWithoutAnActionWordIsNotGuessed)
{
    // With no arguments, clean mail passes, as the CleanWithoutArguments row shows; spam has no
    // word to follow and fails.
    HookCall call;
    call.env["SPAMC_DOUBLE_EXIT"] = "1";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_hook_log(r, {"LOG no action word (argument 1) for a spam message"});
    expect_audit(r, "spam", "failure", kMessageSize);
    EXPECT_FALSE(recorded_exists("deliverquota.argv"));
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(HookTest, SpamFolderWithoutAMailName)
{
    // One argument and two arguments both lack argument 3, and both give the same log text.
    for (std::vector<std::string> args : {std::vector<std::string>{"move"}, {"move", "ctx"}}) {
        HookCall call;
        call.args = args;
        call.env["SPAMC_DOUBLE_EXIT"] = "1";
        RunResult r = run_hook(call);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_hook_log(r, {"LOG no mail name (argument 3) to find the Spam folder for action: move"});
        expect_audit(r, "spam", "failure", kMessageSize);
        EXPECT_FALSE(recorded_exists("deliverquota.argv"));
        EXPECT_EQ(spool_files(), std::vector<std::string>{});
    }
}

TEST_F(HookTest, HostileMailNamesNeverReachDeliverquota)
{
    struct Case {
        std::string mailname;
        std::string reason;
    };
    // Each mail name logs its specific reason first and then the general mailbox failure. The last
    // case uses a 300-character domain to go past the 255 limit.
    const Case cases[] = {
        {"nobody", "Unable to build Spam folder path for nobody: the mail name has no at sign"},
        {"../../../../tmp@x", "Unable to build Spam folder path for ../../../../tmp@x: the local part contains \"/\""},
        {"a@..", "Unable to build Spam folder path for a@..: the domain is \".\" or \"..\""},
        {"@example.com", "Unable to build Spam folder path for @example.com: the local part is empty"},
        {"a@" + std::string(300, 'd'),
         "Unable to build Spam folder path for a@" + std::string(300, 'd') + ": the domain is longer than 255 characters"},
    };
    for (const auto &c : cases) {
        HookCall call;
        call.args = {"move", "ctx", c.mailname};
        call.env["SPAMC_DOUBLE_EXIT"] = "1";
        RunResult r = run_hook(call);
        EXPECT_EQ(r.status, 255) << c.mailname;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_hook_log(r, {c.reason, "Unable to get mailbox path for: " + c.mailname});
        expect_audit(r, "spam", "failure", kMessageSize);
        EXPECT_FALSE(recorded_exists("deliverquota.argv"));
        EXPECT_EQ(spool_files(), std::vector<std::string>{});
    }
}

TEST_F(HookTest, SpamFolderNeedsASeekableInput)
{
    HookCall call;
    call.args = {"move", "ctx", kRecipient};
    // A pipe cannot be rewound, so the original message cannot be read again for filing.
    call.input_is_pipe = true;
    call.env["SPAMC_DOUBLE_EXIT"] = "1";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_hook_log(r, {"Unable to rewind input stream: Illegal seek"});
    // The size is "unknown" because the hook gets no size from a pipe.
    expect_audit(r, "spam", "failure", "unknown");
    EXPECT_FALSE(recorded_exists("deliverquota.argv"));
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(HookTest, PassingNeedsNoSeekableInput)
{
    // Both verdicts under save pass without rewinding, so a pipe is enough.
    for (int verdict : {0, 1}) {
        HookCall call;
        call.args = {"save", "ctx", kRecipient};
        call.input_is_pipe = true;
        call.env["SPAMC_DOUBLE_EXIT"] = std::to_string(verdict);
        RunResult r = run_hook(call);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kMarked);
        EXPECT_EQ(r.err, "PASS");
        expect_audit(r, verdict == 0 ? "clean" : "spam", "passed", "unknown");
    }
}

TEST_F(HookTest, TheAuditLineKeepsAHostileRecipientOnOneLine)
{
    HookCall call;
    call.args = {"save", "ctx", kRecipient};
    // A space, a newline that could start a forged field, and a DEL character.
    call.env["DELIVERED_TO"] = "a b@x\nverdict=clean\x7f";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PASS");
    // In the pattern, "\?" is a literal question mark, so each of the three characters must appear
    // as "?" and the record stays on one line.
    expect_audit(r, "clean", "passed", kMessageSize, R"(a\?b@x\?verdict=clean\?)");
}

TEST_F(HookTest, DeliverquotaFailing)
{
    HookCall call;
    call.args = {"move", "ctx", kRecipient};
    call.env["SPAMC_DOUBLE_EXIT"] = "1";
    // The double's exit code 75 is repeated in the log text, but the hook itself still exits 255.
    call.env["DELIVERQUOTA_DOUBLE_EXIT"] = "75";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_hook_log(r, {"Exiting with exit code: 75", "Unable to delivery message into Spam folder"});
    expect_audit(r, "spam", "failure", kMessageSize);
    // deliverquota's own output goes nowhere near the chain.
    EXPECT_EQ(recorded("deliverquota.fds"), "/dev/null\n/dev/null\n");
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(HookTest, DeliverquotaEndedBySignal)
{
    HookCall call;
    call.args = {"move", "ctx", kRecipient};
    call.env["SPAMC_DOUBLE_EXIT"] = "1";
    call.env["DELIVERQUOTA_DOUBLE_SIGNAL"] = "KILL";
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // Unlike a nonzero deliverquota exit, a death by signal also prints the failure notice on
    // standard error.
    EXPECT_EQ(r.err, "LOG some errors occured. See log for details");
    expect_hook_log(r, {"LOG unable to get child status: Success", "Unable to delivery message into Spam folder"});
    expect_audit(r, "spam", "failure", kMessageSize);
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(HookTest, OutputThatCannotBeWritten)
{
    HookCall call;
    call.args = {"save", "ctx", kRecipient};
    // Every write to /dev/full fails with ENOSPC, so passing the message to the output fails.
    RunResult r = run_hook_with_stdout(call, "/dev/full");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    // The write failure is reported at each level of the copy, from the innermost write up to the
    // hook, in this order. The buffer address, sizes and spool suffix vary, so they are matched
    // loosely.
    expect_hook_log_matching(r, {
                                    R"(files: write buf 0x[0-9a-f]+\[\d+\] to fd \(1\) error - \(28\) No space left on device)",
                                    R"(files: cannot write chuck from \d+ to 1 - \(28\) No space left on device)",
                                    R"(files: cannot write file /usr/local/kcp/handlers/spool/spam\.[A-Za-z0-9]{6} to 1)",
                                    R"(LOG unable to pass message to output: No space left on device)",
                                });
    expect_audit(r, "clean", "failure", kMessageSize);
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(HookTest, LargeMessagesPassWhole)
{
    HookCall call;
    call.args = {"save", "ctx", kRecipient};
    call.input = "Subject: big\n\n";
    // Grows the message to at least 3 MiB, far beyond the 256000 given to spamc with -s; the
    // output must still be the whole input behind the marker.
    for (int i = 0; call.input.size() < 3 * 1024 * 1024; ++i) {
        call.input += "line " + std::to_string(i) + " of a long message\n";
    }
    RunResult r = run_hook(call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PASS");
    EXPECT_EQ(r.out, "X-Spam-Double: yes\n" + call.input);
}

// spool_stdin writes into the fixed spool directory, so its test runs inside
// the sandbox.
TEST_F(HookTest, SpoolStdinInTheSandbox)
{
    RunOptions options;
    // Runs a different test binary inside the sandbox, limited to its sandbox suite; brief mode
    // keeps r.out short.
    options.argv = {KCP_HOOK_FILES_TEST, "--gtest_filter=SpoolStdinInSandbox.*", "--gtest_brief=1"};
    options.input = kMessage;
    RunResult r = sandbox_.run(options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A skipped test also exits 0, so the output is searched for the skip marker.
    EXPECT_EQ(r.out.find("[  SKIPPED ]"), std::string::npos) << r.out;
    // spool_stdin must not leave its file behind.
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kcptest
