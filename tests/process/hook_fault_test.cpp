// spam-hook under faults of what it depends on (a full spool filesystem,
// spamc and deliverquota failing or killed half-way, a reader of its output
// that has gone away, no process left to start under the server's process
// limit) and with messages that are awkward byte for byte. For
// every case: the exit status and verdict, the bytes passed on, the syslog
// lines, and the invariants that hold whatever happens: nothing partial goes
// on with "PASS", nothing is filed twice, no spool file stays behind.
//
// Then hostile mail names: nothing outside the mailbox tree is written,
// truncated, removed or chowned, whatever argv[3] and DELIVERED_TO say.
#include "hook_fixture.h"

#include "kelto/fixed_paths.h"

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kcptest {
namespace {

namespace fs = std::filesystem;

const std::string kMessage = "From: a@example.net\nSubject: hello\n\nHi there.\n";
const std::string kMarker = "X-Spam-Double: yes\n";

// A message with NUL bytes and no final newline.
const std::string kBinaryMessage = std::string("Subject: bin\n\na\0b\0\0c\r\n\xff\xfe", 20) + "no newline at the end";

// Bigger than the 4096-byte spool filesystem of the full-spool cases.
std::string large_message()
{
    std::string message = "Subject: large\n\n";
    while (message.size() < 64 * 1024) {
        message += "a line of a message that does not fit the spool filesystem\n";
    }
    return message;
}

constexpr std::size_t kFullSpoolBytes = 4096;

// What spamc (the double) writes to its standard output.
enum class SpamcOutput { Marked, Half, None };

std::string spamc_output(SpamcOutput kind, const std::string &input)
{
    switch (kind) {
    case SpamcOutput::Marked:
        return kMarker + input;
    case SpamcOutput::Half:
        return input.substr(0, input.size() / 2);
    case SpamcOutput::None:
        break;
    }
    return "";
}

const char *output_switch(SpamcOutput kind)
{
    switch (kind) {
    case SpamcOutput::Marked:
        return "marked";
    case SpamcOutput::Half:
        return "half";
    case SpamcOutput::None:
        break;
    }
    return "none";
}

// Where the hook's standard output goes.
enum class Stdout {
    File,                 // a file the test reads
    ClosedPipe,           // a pipe without reader, SIGPIPE at its default
    ClosedPipeSigIgnored  // the same, started with SIGPIPE ignored
};

// How many processes the hook may have (RLIMIT_NPROC). The limit binds
// only a user other than root, so with a limit the hook runs as one.
enum class ProcessLimit {
    None,        // as root, no limit
    Reached,     // one: the hook itself; nothing can be started
    AfterSpamc,  // none until spamc (the double) lowers it to one as it ends
};

// The user the hook runs as under a limit: one that no other process on
// the machine has (the limit counts all of a user's processes), and no
// other test either, as they run side by side.
uid_t unprivileged_uid()
{
    return static_cast<uid_t>(1000000 + getpid());
}

// Log texts that recur in the table (regular expressions).
const std::string kWriteBuf = R"(files: write buf 0x[0-9a-f]+\[\d+\] to fd \(\d+\) error - )";
const std::string kChunk = R"(files: cannot write chuck from \d+ to \d+ - )";
const std::string kSpoolFile = R"(/usr/local/kcp/handlers/spool/spam\.[A-Za-z0-9]{6})";
const std::string kNoSpace = R"(\(28\) No space left on device)";
const std::string kBrokenPipe = R"(\(32\) Broken pipe)";
const std::string kSeeLog = "LOG some errors occured. See log for details";

struct FaultCase {
    const char *name = "";
    std::string action{};  // argv[1]; argv[3] is always user@example.com
    std::map<std::string, std::string> env{};  // the doubles' switches
    SpamcOutput output = SpamcOutput::Marked;
    std::string input = kMessage;
    bool input_is_pipe = false;
    std::size_t spool_bytes = 0;  // a spool filesystem of this size; 0: plenty
    Stdout out_to = Stdout::File;
    ProcessLimit limit = ProcessLimit::None;
    // Expected:
    int status = 0;
    std::string err{};  // "PASS" passes spamc's output, whole
    std::vector<std::string> log{};  // error lines, regular expressions
    std::string verdict{};
    std::string action_done{};
    int filed = 0;  // messages in the user's .Spam afterwards
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string regex_quote(const std::string &text)
{
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string quoted;
    for (char c : text) {
        if (special.find(c) != std::string::npos) {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted;
}

// The hook's command under a process limit: as the unprivileged user, with
// the limit set before it starts. Its doubles keep their records in the
// sandbox's /tmp, which that user can write. LeakSanitizer (in a sanitizer
// build) checks at the end from a thread of its own, which the limit
// refuses too; every other check stays on.
std::string limited(ProcessLimit limit)
{
    if (limit == ProcessLimit::None) {
        return "";
    }
    const std::string uid = std::to_string(unprivileged_uid());
    return std::string("ASAN_OPTIONS=detect_leaks=0 KCP_DOUBLE_DIR=/tmp ") +
           (limit == ProcessLimit::Reached ? "prlimit --nproc=1 " : "") + "setpriv --reuid=" + uid +
           " --regid=" + uid + " --clear-groups -- ";
}

// The run inside the sandbox: the hook with its standard output and process
// limit as the case wants them, then a listing of the spool directory
// (which may be a tmpfs the host cannot see) into the doubles' directory.
std::string wrapper_script(Stdout out_to, ProcessLimit limit)
{
    std::string script;
    std::string redirect;
    if (out_to == Stdout::ClosedPipeSigIgnored) {
        script += "trap '' PIPE; ";
    }
    if (out_to != Stdout::File) {
        // A fifo opened for reading and writing, then for writing, then the
        // reading end closed: a pipe whose reader is gone, without a race.
        script += "mkfifo /tmp/out && exec 3<>/tmp/out 4>/tmp/out 3<&- || exit 125; ";
        redirect = " >&4 4>&-";
    }
    script += limited(limit) + "\"$0\" \"$@\"" + redirect + "; status=$?; ";
    script += std::string("ls -A ") + kSpoolDir + " > \"$KCP_DOUBLE_DIR/spool.after\" || exit 125; ";
    script += "exit $status";
    return script;
}

class HookFaults : public HookTest, public testing::WithParamInterface<FaultCase> {
protected:
    RunResult run_case(const FaultCase &c)
    {
        make_user_maildir();
        RunOptions options;
        options.argv = {"/bin/sh", "-c", wrapper_script(c.out_to, c.limit), kelto::kSpamHookPath, c.action, "ctx",
                        kRecipient};
        options.input = c.input;
        options.input_is_pipe = c.input_is_pipe;
        options.env = {{"DELIVERED_TO", kRecipient},
                       {"SPAMC_DOUBLE_OUTPUT", output_switch(c.output)},
                       {"DELIVERQUOTA_DOUBLE_STORE", "1"}};
        for (const auto &[name, value] : c.env) {
            options.env[name] = value;
        }
        options.bind_over = {{double_path("spamc"), "/usr/bin/spamc"},
                             {double_path("deliverquota"), "/usr/bin/deliverquota"}};
        if (c.spool_bytes != 0) {
            options.tmpfs_over = {{kSpoolDir, c.spool_bytes}};
        }
        if (c.limit != ProcessLimit::None) {
            // The unprivileged hook makes its spool file as on a server,
            // where the spool directory belongs to the chain's user.
            const std::string spool = sandbox_.host_path(kSpoolDir);
            EXPECT_EQ(chown(spool.c_str(), unprivileged_uid(), unprivileged_uid()), 0) << spool;
        }
        return sandbox_.run(options);
    }

    // Every file in the user's .Spam folder, by Maildir subdirectory.
    std::vector<std::string> filed_messages() const
    {
        std::vector<std::string> files;
        for (const char *sub : {"/new", "/cur", "/tmp"}) {
            const std::string dir = std::string(kUserSpamFolder) + sub;
            for (const auto &name : sandbox_.list_dir(dir)) {
                files.push_back(sandbox_.read_file(dir + "/" + name));
            }
        }
        return files;
    }
};

TEST_P(HookFaults, EndCleanlyAndLoseNothing)
{
    const FaultCase &c = GetParam();
    RunResult r = run_case(c);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Nothing partial goes on: "PASS" comes with all that spamc wrote, and
    // no other outcome writes to standard output.
    if (c.out_to == Stdout::File && c.err.ends_with("PASS")) {
        EXPECT_EQ(r.out, spamc_output(c.output, c.input));
    } else {
        EXPECT_EQ(r.out, "");
    }
    // Filed at most once, and then the message exactly as it came.
    const std::vector<std::string> filed = filed_messages();
    ASSERT_EQ(filed.size(), static_cast<std::size_t>(c.filed));
    if (c.filed == 1) {
        EXPECT_EQ(filed[0], c.input);
        EXPECT_EQ(sandbox_.list_dir(std::string(kUserSpamFolder) + "/new").size(), 1u);
    }
    EXPECT_EQ(recorded("spool.after"), "") << "spool files left behind";
    expect_hook_log_matching(r, c.log);
    const std::string size = c.input_is_pipe ? "unknown" : std::to_string(c.input.size());
    expect_audit(r, c.verdict, c.action_done, size);
}

// The set-up of a case: argv[1], the doubles' switches, spamc's output.
FaultCase fault(const char *name, const char *action, std::map<std::string, std::string> env,
                SpamcOutput output = SpamcOutput::Marked)
{
    FaultCase c;
    c.name = name;
    c.action = action;
    c.env = std::move(env);
    c.output = output;
    return c;
}

FaultCase with_input(FaultCase c, const std::string &input, bool is_pipe = false)
{
    c.input = input;
    c.input_is_pipe = is_pipe;
    return c;
}

FaultCase on_full_spool(FaultCase c)
{
    c.input = large_message();
    c.spool_bytes = kFullSpoolBytes;
    return c;
}

FaultCase to_closed_pipe(FaultCase c, Stdout out_to)
{
    c.out_to = out_to;
    return c;
}

FaultCase under_limit(FaultCase c, ProcessLimit limit)
{
    c.limit = limit;
    if (limit == ProcessLimit::AfterSpamc) {
        c.env["SPAMC_DOUBLE_LIMIT_CALLER"] = "1";
    }
    return c;
}

// The expected ends: passed on, stopped (dropped or filed), or failed.
FaultCase passes(FaultCase c, const std::string &verdict)
{
    c.err = "PASS";
    c.verdict = verdict;
    c.action_done = "passed";
    return c;
}

FaultCase stops(FaultCase c, const std::string &action_done, std::vector<std::string> log = {})
{
    c.status = 1;
    c.err = "STOP";
    c.log = std::move(log);
    c.verdict = "spam";
    c.action_done = action_done;
    c.filed = action_done == "filed" ? 1 : 0;
    return c;
}

FaultCase fails(FaultCase c, const std::string &verdict, std::vector<std::string> log, const std::string &err = "")
{
    c.status = 255;
    c.err = err;
    c.log = std::move(log);
    c.verdict = verdict;
    c.action_done = "failure";
    return c;
}

std::vector<FaultCase> fault_cases()
{
    const std::map<std::string, std::string> clean = {{"SPAMC_DOUBLE_EXIT", "0"}};
    const std::map<std::string, std::string> spam = {{"SPAMC_DOUBLE_EXIT", "1"}};
    auto deliverquota = [](const char *name, const char *value) {
        return std::map<std::string, std::string>{
            {"SPAMC_DOUBLE_EXIT", "1"}, {"DELIVERQUOTA_DOUBLE_STORE", "0"}, {name, value}};
    };
    const std::vector<std::string> spool_full = {kWriteBuf + kNoSpace, kChunk + kNoSpace};
    std::vector<std::string> spool_full_passing = spool_full;
    spool_full_passing.push_back("LOG unable to write tmp file: No space left on device");
    const std::vector<std::string> reader_gone = {kWriteBuf + kBrokenPipe, kChunk + kBrokenPipe,
                                                  "files: cannot write file " + kSpoolFile + " to 1",
                                                  "LOG unable to pass message to output: Broken pipe"};
    const std::string killed = "LOG unable to get child status: Success";
    const std::string no_process = "LOG unable to get child pid: Resource temporarily unavailable";
    const ProcessLimit reached = ProcessLimit::Reached;
    const ProcessLimit after_spamc = ProcessLimit::AfterSpamc;
    const std::string undelivered = "Unable to delivery message into Spam folder";
    const SpamcOutput half = SpamcOutput::Half;

    return {
        // The spool directory on a full filesystem: spamc's output does not
        // fit. spamc still reports its verdict; the hook notices its own
        // short write, and only passing on needs the spool file.
        fails(on_full_spool(fault("SpoolFullClean", "save", clean)), "clean", spool_full_passing),
        fails(on_full_spool(fault("SpoolFullSpamSave", "save", spam)), "spam", spool_full_passing),
        stops(on_full_spool(fault("SpoolFullSpamFolder", "move", spam)), "filed", spool_full),
        stops(on_full_spool(fault("SpoolFullSpamDelete", "delete", spam)), "dropped", spool_full),

        // spamc half-way: the exit code decides; a failure passes nothing on.
        fails(fault("SpamcHalfOutputExit2", "save", {{"SPAMC_DOUBLE_EXIT", "2"}}, half), "failed",
              {"Spamc execution failed with status code: 2"}),
        fails(fault("SpamcHalfOutputKilled", "move", {{"SPAMC_DOUBLE_SIGNAL", "KILL"}}, half), "failed", {killed}),
        fails(fault("SpamcHalfOutputTerminated", "save", {{"SPAMC_DOUBLE_SIGNAL", "TERM"}}, half), "failed",
              {killed}),
        // Exit code 1 (spam) with half an output: under "save" it goes on as
        // spamc wrote it; under a folder word the folder gets standard
        // input, whole.
        passes(fault("SpamcHalfOutputSpamSave", "save", spam, half), "spam"),
        stops(fault("SpamcHalfOutputSpamFolder", "move", spam, half), "filed"),

        // deliverquota failing stores nothing, and the chain hears of it.
        fails(fault("DeliverquotaExit77", "move", deliverquota("DELIVERQUOTA_DOUBLE_EXIT", "77")), "spam",
              {"Exiting with exit code: 77", undelivered}),
        fails(fault("DeliverquotaExit100", "move", deliverquota("DELIVERQUOTA_DOUBLE_EXIT", "100")), "spam",
              {"Exiting with exit code: 100", undelivered}),
        fails(fault("DeliverquotaExit1", "move", deliverquota("DELIVERQUOTA_DOUBLE_EXIT", "1")), "spam",
              {"Exiting with exit code: 1", undelivered}),
        fails(fault("DeliverquotaTerminated", "move", deliverquota("DELIVERQUOTA_DOUBLE_SIGNAL", "TERM")), "spam",
              {killed, undelivered}, kSeeLog),

        // The reader of standard output is gone, whatever SIGPIPE was at
        // start; spam filed needs no reader.
        fails(to_closed_pipe(fault("ReaderGone", "save", clean), Stdout::ClosedPipe), "clean", reader_gone),
        fails(to_closed_pipe(fault("ReaderGoneSigpipeIgnored", "save", clean), Stdout::ClosedPipeSigIgnored), "clean",
              reader_gone),
        stops(to_closed_pipe(fault("ReaderGoneSpamFolder", "move", spam), Stdout::ClosedPipe), "filed"),

        // No process left to start (a server at its process limit): spamc
        // cannot start, whatever the action word; the run fails and the
        // message stays with the chain. Never the chain's status 1, which
        // would end the delivery and lose the message.
        fails(under_limit(fault("ProcessLimitSave", "save", clean), reached), "failed", {no_process}),
        fails(under_limit(fault("ProcessLimitDelete", "delete", spam), reached), "failed", {no_process}),
        fails(under_limit(fault("ProcessLimitSpamFolder", "move", spam), reached), "failed", {no_process}),
        // The last process slot gone while spamc ran: deliverquota cannot
        // start, and the chain hears of it; passing on and dropping need no
        // process after spamc.
        fails(under_limit(fault("ProcessLimitAfterSpamcSpamFolder", "move", spam), after_spamc), "spam",
              {no_process, undelivered}, kSeeLog),
        passes(under_limit(fault("ProcessLimitAfterSpamcSave", "save", spam), after_spamc), "spam"),
        stops(under_limit(fault("ProcessLimitAfterSpamcDelete", "delete", spam), after_spamc), "dropped"),

        // Awkward messages, byte for byte, passed on and filed.
        passes(with_input(fault("EmptyMessagePassed", "save", clean), ""), "clean"),
        passes(with_input(fault("EmptyMessageFromPipePassed", "save", clean), "", true), "clean"),
        stops(with_input(fault("EmptyMessageFiled", "move", spam), ""), "filed"),
        // A spamc that writes nothing for an empty message passes nothing on.
        passes(with_input(fault("EmptyMessageEmptyOutput", "save", clean, SpamcOutput::None), ""), "clean"),
        passes(with_input(fault("NulBytesNoFinalNewlinePassed", "save", clean), kBinaryMessage), "clean"),
        passes(with_input(fault("NulBytesNoFinalNewlineFromPipePassed", "save", clean), kBinaryMessage, true),
               "clean"),
        stops(with_input(fault("NulBytesNoFinalNewlineFiled", "move", spam), kBinaryMessage), "filed"),
    };
}

INSTANTIATE_TEST_SUITE_P(Table, HookFaults, testing::ValuesIn(fault_cases()),
                         [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

// The real spamc, talking to a real spamd, also ends with its verdict when
// it cannot write all of its output: the hook must see the loss itself.
TEST_F(HookTest, RealSpamcOnAFullSpoolPassesNothing)
{
    RunOptions options;
    options.argv = {kelto::kSpamHookPath, "save", "ctx", kRecipient};
    options.input = large_message();
    options.env = {{"DELIVERED_TO", kRecipient}};
    options.spamd = true;
    options.tmpfs_over = {{kSpoolDir, kFullSpoolBytes}};
    RunResult r = sandbox_.run(options);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_hook_log_matching(r, {kWriteBuf + kNoSpace, kChunk + kNoSpace,
                                 "LOG unable to write tmp file: No space left on device"});
    // Whatever spamd thinks of the message: under "save" both go on.
    expect_audit(r, "(clean|spam)", "failure", std::to_string(options.input.size()));
}

// ---------------------------------------------------------------- hostile names

// The trees a run could damage, listed inside the sandbox: path, type,
// owner, mode, size, mtime and link target per entry. The sandbox's /tmp is
// a tmpfs of its own, but when this checkout lives under the host's /tmp the
// sandbox binds it (and the suite's scratch directories, which other tests
// change meanwhile) into it: in /tmp, only what is on /tmp's own filesystem
// is listed, so a write into /tmp itself still shows.
constexpr char kListing[] = R"sh({ find /var/qmail /etc/kcp /usr/local/kcp -printf '%p\t%y\t%u:%g\t%m\t%s\t%T@\t%l\n'
  find /tmp -xdev -printf '%D\t%p\t%y\t%u:%g\t%m\t%s\t%T@\t%l\n' |
    awk -F '\t' -v tmp="$(stat -c %d /tmp)" '$1 == tmp { sub(/^[^\t]*\t/, ""); print }'
} | LC_ALL=C sort)sh";

// Entries that differ between two listings, as "- line" and "+ line". The
// spool directory's own line is left out: a run makes and removes its spool
// file there, which moves the directory's mtime.
std::vector<std::string> listing_changes(const std::string &before, const std::string &after)
{
    auto lines = [](const std::string &text) {
        std::set<std::string> set;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with(std::string(kSpoolDir) + "\t")) {
                set.insert(line);
            }
        }
        return set;
    };
    const std::set<std::string> old_lines = lines(before);
    const std::set<std::string> new_lines = lines(after);
    std::vector<std::string> changes;
    for (const auto &line : old_lines) {
        if (!new_lines.contains(line)) changes.push_back("- " + line);
    }
    for (const auto &line : new_lines) {
        if (!old_lines.contains(line)) changes.push_back("+ " + line);
    }
    return changes;
}

class HostileNames : public HookTest {
protected:
    // A server with two real mailboxes, a Maildir-shaped directory and a
    // file outside the mail names that a crafted path could reach, and a
    // mailbox whose .Spam is a link planted to lead out.
    void SetUp() override
    {
        make_user_maildir();
        for (const std::string base : {"/etc/kcp/victim", "/var/qmail/mailnames/example.com/alice/Maildir/.Spam"}) {
            for (const char *sub : {"/tmp", "/new", "/cur"}) {
                sandbox_.make_dir(base + sub, 0700);
            }
        }
        sandbox_.write_file("/etc/kcp/x", "keep me\n");
        sandbox_.write_file("/etc/kcp/kcp.conf", "PRODUCT_ROOT_D /usr/local/kcp\n", 0600);
        sandbox_.make_dir("/var/qmail/mailnames/example.org/eve/Maildir");
        fs::create_symlink("/etc/kcp/victim", sandbox_.host_path("/var/qmail/mailnames/example.org/eve/Maildir/.Spam"));
        sandbox_.make_dir("/var/qmail/mailnames/example.org/mallory/Maildir");
        fs::create_symlink("/etc/kcp/nowhere",
                           sandbox_.host_path("/var/qmail/mailnames/example.org/mallory/Maildir/.Spam"));
        fs::create_symlink("/etc/kcp/victim/..", sandbox_.host_path("/var/qmail/mailnames/trudy"));
    }

    // The hook as spam under a folder word, with name as argv[3] and as
    // DELIVERED_TO, between two listings of the trees.
    RunResult run_with_name(const std::string &name)
    {
        for (const auto &entry : fs::directory_iterator(sandbox_.double_dir())) {
            fs::remove(entry.path());  // the doubles' records of the last run
        }
        RunOptions options;
        const std::string list = std::string(kListing) + " > \"$KCP_DOUBLE_DIR/";
        options.argv = {"/bin/sh", "-c",
                        list + "before\" && { \"$0\" \"$@\"; status=$?; } && " + list + "after\" && exit $status",
                        kelto::kSpamHookPath, "move", "ctx", name};
        options.input = kMessage;
        options.env = {{"DELIVERED_TO", name}, {"SPAMC_DOUBLE_EXIT", "1"}, {"DELIVERQUOTA_DOUBLE_STORE", "1"}};
        options.bind_over = {{double_path("spamc"), "/usr/bin/spamc"},
                             {double_path("deliverquota"), "/usr/bin/deliverquota"}};
        return sandbox_.run(options);
    }
};

TEST_F(HostileNames, TouchNothingOutsideTheMailboxTree)
{
    struct Case {
        std::string name;
        std::string why;  // the first log line, a regular expression
        bool reaches_deliverquota = false;  // a name that is odd but harmless
    };
    const std::string path_refused = "Unable to build Spam folder path for ";
    const std::string long_name = std::string(300, 'l') + "@example.com";
    const Case cases[] = {
        {"../../etc@x", regex_quote(path_refused + "../../etc@x: the local part contains \"/\"")},
        {"a/b@example.com", regex_quote(path_refused + "a/b@example.com: the local part contains \"/\"")},
        {"@example.com", regex_quote(path_refused + "@example.com: the local part is empty")},
        {"alice@", regex_quote(path_refused + "alice@: the domain is empty")},
        {"..@..", regex_quote(path_refused + "..@..: the local part is \".\" or \"..\"")},
        // A newline is a valid byte of a file name: the folder is missing.
        {"ali\nce@example.com", "Exiting with exit code: 75", true},
        {long_name, regex_quote(path_refused + long_name + ": the local part is longer than 255 characters")},
        {"alice@example.com/../../x",
         regex_quote(path_refused + "alice@example.com/../../x: the domain contains \"/\"")},
        {"eve@example.org", R"(Spam folder /var/qmail/mailnames/example\.org/eve/Maildir/\.Spam leads out of )"
                            R"(/var/qmail/mailnames/example\.org/eve to /etc/kcp/victim)"},
        {"mallory@example.org", R"(Spam folder /var/qmail/mailnames/example\.org/mallory/Maildir/\.Spam is a link to nowhere)"},
        {"alice@trudy", R"(Spam folder /var/qmail/mailnames/trudy/alice/Maildir/\.Spam leads out of /var/qmail/mailnames to /etc/kcp/alice/Maildir/\.Spam)"},
    };
    // trudy -> /etc/kcp: a domain directory that is a link out of the mail
    // names; give it the mailbox the link would reach.
    for (const char *sub : {"/tmp", "/new", "/cur"}) {
        sandbox_.make_dir(std::string("/etc/kcp/alice/Maildir/.Spam") + sub, 0700);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run_with_name(c.name);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listing_changes(recorded("before"), recorded("after")), std::vector<std::string>{});
        ASSERT_FALSE(r.syslog.empty());
        EXPECT_TRUE(std::regex_search(r.syslog.front().text, std::regex(c.why))) << r.syslog.front().text;
        EXPECT_EQ(recorded_exists("deliverquota.argv"), c.reaches_deliverquota);
        EXPECT_EQ(spool_files(), std::vector<std::string>{});
    }
    // The real mailbox next to them still takes its spam.
    RunResult r = run_with_name("alice@example.com");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "STOP");
    // Only its .Spam changed: new/ and tmp/ touched, one message in new/.
    const std::string spam = "/var/qmail/mailnames/example.com/alice/Maildir/.Spam/";
    int messages = 0;
    for (const auto &change : listing_changes(recorded("before"), recorded("after"))) {
        EXPECT_TRUE(change.starts_with("- " + spam) || change.starts_with("+ " + spam)) << change;
        messages += change.starts_with("+ " + spam + "new/") ? 1 : 0;
    }
    EXPECT_EQ(messages, 1);
}

}  // namespace
}  // namespace kcptest
