/*
 * Runs the spam-learn tests against one MariaDB server shared by the whole suite, whose data is
 * reset before each test. Every run happens in a sandbox where a counting shell wrapper is
 * bind-mounted over /usr/bin/spamc and the real spamc over spamc.real, so each start is logged in
 * spamc.calls and can be delayed, changed or made to kill spam-learn. Helpers build mailboxes and
 * messages, then read the results back: Bayes counts through sa-learn --dump magic, the learned
 * file, the recorded spamc calls and a listing of the tree. SetUpTestSuite must run before SetUp,
 * and set_site_settings only affects runs started after it.
 */
#include "learn_fixture.h"

#include <algorithm>
#include <fstream>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace kcptest {

// Created in SetUpTestSuite and destroyed in TearDownTestSuite; between tests only its data is
// reset.
std::unique_ptr<MariadbServer> LearnTest::server_;

namespace {

constexpr char kSpamcCalls[] = "/var/lib/kcp-standins/spamc.calls";
constexpr char kSpamcKillAt[] = "/var/lib/kcp-standins/spamc.kill-at";
constexpr char kRealSpamc[] = "/var/lib/kcp-standins/spamc.real";
constexpr char kSpamcPath[] = "/usr/bin/spamc";
constexpr char kSpamdUser[] = "debian-spamd";

// The wrapper sources this file in its own shell, so the code sees $n and $state and may exec
// spamc.real itself.
constexpr char kSpamcBefore[] = "/var/lib/kcp-standins/spamc.before";

// Counts and records every start of spamc, then runs the real one; at the
// start named in spamc.kill-at it kills its parent, spam-learn, instead.
// spamc.before, when there, runs first in the wrapper's own shell.
constexpr char kSpamcWrapper[] = R"SH(state=/var/lib/kcp-standins
printf '%s\n' "$*" >> $state/spamc.calls
n=$(wc -l < $state/spamc.calls)
if [ -f $state/spamc.kill-at ] && [ "$n" -eq "$(cat $state/spamc.kill-at)" ]; then
  kill -KILL $PPID
  exit 1
fi
if [ -f $state/spamc.before ]; then
  . $state/spamc.before
fi
exec $state/spamc.real "$@"
)SH";

// The stand-in sievectl starts spamd as on a panel server (with
// --allow-tell and the mailboxes' SpamAssassin directories), then the
// command runs.
constexpr char kWithLearningSpamd[] = R"(
/usr/local/kcp/admin/bin/sievectl start --enable-server-configs --enable-user-configs --max-children 1 \
  >/dev/null 2>&1 || { echo "the stand-in sievectl could not start spamd" >&2; exit 125; }
)";

}  // namespace

// The id appears in the From, Subject, Message-ID and body lines, so messages with different ids
// carry different tokens. Trace::passed adds an X-Spam-Status "No" header and Trace::marked adds
// X-Spam-Flag YES; any other value adds no spam header.
std::string message(const std::string &id, Trace trace)
{
    std::string text = "From: Sender " + id + " <sender-" + id + "@example.net>\n"
                       "To: someone@example.com\n"
                       "Subject: offer number " + id + "\n"
                       "Date: Fri, 11 Dec 2026 10:00:00 +0000\n"
                       "Message-ID: <" + id + "@example.net>\n";
    if (trace == Trace::passed) {
        text += "X-Spam-Status: No, score=1.2 required=5.0 tests=NONE\n\tautolearn=no version=4.0.0\n";
    } else if (trace == Trace::marked) {
        text += "X-Spam-Flag: YES\nX-Spam-Status: Yes, score=9.9 required=5.0\n";
    }
    return text + "\nHello, message " + id + " is about cheap replica watches, prices for " + id +
           " and a garden party on friday.\n";
}

std::ostream &operator<<(std::ostream &out, const BayesCounts &counts)
{
    return out << "{spam " << counts.spam << ", ham " << counts.ham << "}";
}

void LearnTest::SetUpTestSuite()
{
    server_ = std::make_unique<MariadbServer>();  // one server for the whole test program
    server_->start();
}

void LearnTest::TearDownTestSuite()
{
    server_.reset();
}

void LearnTest::SetUp()
{
    // Clears the tables, so each test's INSERTs can reuse the same ids.
    server_->reset_data();
    sandbox_.write_file("/etc/kcp/.kcp.shadow", server_->password() + "\n", 0600);
    sandbox_.write_file("/etc/kcp/kcp.conf",
                        "# Kelto panel paths\nPRODUCT_ROOT_D /usr/local/kcp\nKELTO_MAILNAMES_D /var/qmail/mailnames\n");
}

std::string LearnTest::script(const std::string &name, const std::string &body)
{
    const std::string path = sandbox_.scratch() + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, before chmod runs.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
}

RunOptions LearnTest::counted_spamc()
{
    RunOptions options;
    options.env = {{"MYSQL_UNIX_PORT", server_->socket()}};
    options.standins = true;
    // The real spamc is bound to spamc.real first, and the wrapper then takes its place; binds
    // added by set_site_settings come after both.
    options.bind_over = {{kSpamcPath, kRealSpamc}, {script("spamc-wrapper", kSpamcWrapper), kSpamcPath}};
    options.bind_over.insert(options.bind_over.end(), binds_.begin(), binds_.end());
    return options;
}

RunResult LearnTest::learn(const std::vector<std::string> &args, Spamd spamd, int kill_at_call)
{
    // The kill point counts from the calls already recorded. With 4 earlier calls and kill_at_call
    // 3, this writes 7, so the third spamc of this run kills spam-learn.
    if (kill_at_call > 0) {
        sandbox_.write_file(kSpamcKillAt,
                            std::to_string(static_cast<int>(spamc_calls().size()) + kill_at_call) + "\n");
    } else {
        (void)unlink(sandbox_.host_path(kSpamcKillAt).c_str());
    }
    RunOptions options = counted_spamc();
    // Only Spamd::no_tell sets options.spamd. Spamd::learning starts spamd through the sievectl
    // prefix instead, and Spamd::none starts no spamd at all.
    options.spamd = spamd == Spamd::no_tell;
    if (spamd == Spamd::learning) {
        // "sh" becomes $0 and kLearnPath becomes $1, so exec "$@" replaces the shell with
        // spam-learn and the args appended below.
        options.argv = {"/bin/sh", "-c", std::string(kWithLearningSpamd) + "exec \"$@\"\n", "sh", kLearnPath};
    } else {
        options.argv = {kLearnPath};
    }
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return sandbox_.run(options);
}

void LearnTest::set_spamc_before(const std::string &code)
{
    // With an empty string the file is removed, and the wrapper then skips the sourcing step.
    if (code.empty()) {
        (void)unlink(sandbox_.host_path(kSpamcBefore).c_str());
    } else {
        sandbox_.write_file(kSpamcBefore, code + "\n", 0644);
    }
}

void LearnTest::set_site_settings(const std::string &text)
{
    const std::string path = sandbox_.scratch() + "/site-settings.cf";
    std::ofstream(path) << text;
    // Entries in binds_ stay for the rest of the test, and each later counted_spamc adds them to
    // its binds.
    binds_.emplace_back(path, "/etc/spamassassin/local.cf");
}

RunResult LearnTest::with_learning_spamd(const std::string &body)
{
    RunOptions options = counted_spamc();
    // Leaves spamc.kill-at as the last learn call left it.
    options.argv = {"/bin/sh", "-c", std::string(kWithLearningSpamd) + body};
    return sandbox_.run(options);
}

std::string LearnTest::mailbox_dir(const std::string &address)
{
    const std::size_t at = address.find('@');
    return std::string(kMailnames) + "/" + address.substr(at + 1) + "/" + address.substr(0, at);
}

void LearnTest::make_mailbox(const std::string &address)
{
    const std::string dir = mailbox_dir(address);
    for (const char *folder : {"", "/.Spam", "/.NotSpam"}) {
        for (const char *sub : {"/new", "/cur", "/tmp"}) {
            sandbox_.make_dir(dir + "/Maildir" + folder + sub, 0700);
        }
    }
    const std::string store = dir + "/.spamassassin";
    sandbox_.make_dir(store);
    // Only the .spamassassin directory is given to the spamd user; the Maildir keeps the owner the
    // sandbox gave it. A failed ASSERT here returns from this helper only.
    const passwd *spamd = getpwnam(kSpamdUser);
    ASSERT_NE(spamd, nullptr);
    ASSERT_EQ(chown(sandbox_.host_path(store).c_str(), spamd->pw_uid, spamd->pw_gid), 0);
}

void LearnTest::put(const std::string &address, const std::string &folder, const std::string &file,
                    const std::string &content)
{
    // An empty folder puts the file directly under Maildir, for example Maildir/cur/...
    sandbox_.write_file(mailbox_dir(address) + "/Maildir/" + folder + (folder.empty() ? "" : "/") + file, content,
                        0600);
}

void LearnTest::move(const std::string &address, const std::string &from, const std::string &to)
{
    const std::string maildir = mailbox_dir(address) + "/Maildir/";
    ASSERT_EQ(rename(sandbox_.host_path(maildir + from).c_str(), sandbox_.host_path(maildir + to).c_str()), 0)
        << from << " -> " << to;
}

std::vector<std::string> LearnTest::spamc_calls() const
{
    std::vector<std::string> calls;
    std::ifstream in(sandbox_.host_path(kSpamcCalls));
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    // The calls are sorted, so comparisons do not depend on the order of the calls, as with two
    // runs started at once.
    std::sort(calls.begin(), calls.end());
    return calls;
}

namespace {

// The value of the line of sa-learn --dump magic that ends with what.
long dumped_value(const std::string &dump, const std::string &what)
{
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string version, unused, value, rest;
        // A line such as "0.000 0 3 0 non-token data: nspam" puts 3 into value, and the rest of
        // the line is matched by its end. When no line matches, including an empty dump, the
        // result is 0.
        words >> version >> unused >> value;
        std::getline(words, rest);
        if (rest.ends_with(what)) {
            return std::stol(value);
        }
    }
    return 0;
}

}  // namespace

std::string LearnTest::dump_magic(const std::string &address)
{
    const std::string store = mailbox_dir(address) + "/.spamassassin";
    struct stat st {};
    // If bayes_toks is missing, nothing has been learned yet; the empty dump makes bayes return
    // {0, 0} without starting sa-learn.
    if (stat(sandbox_.host_path(store + "/bayes_toks").c_str(), &st) != 0) {
        return "";
    }
    RunOptions options;
    options.argv = {"/usr/bin/sa-learn", "--dbpath", store, "--dump", "magic"};
    options.env = {{"HOME", "/tmp"}};
    RunResult result = sandbox_.run(options);
    EXPECT_EQ(result.status, 0) << describe(result);
    return result.out;
}

BayesCounts LearnTest::bayes(const std::string &address)
{
    const std::string dump = dump_magic(address);
    return {dumped_value(dump, "non-token data: nspam"), dumped_value(dump, "non-token data: nham")};
}

long LearnTest::bayes_tokens(const std::string &address)
{
    return dumped_value(dump_magic(address), "non-token data: ntokens");
}

std::string LearnTest::memory(const std::string &address) const
{
    const std::string path = sandbox_.host_path(mailbox_dir(address) + "/.spamassassin/learned");
    struct stat st {};
    // A missing file reads as "", the same as an empty one.
    return stat(path.c_str(), &st) == 0 ? sandbox_.read_file(mailbox_dir(address) + "/.spamassassin/learned") : "";
}

std::string LearnTest::tree_listing()
{
    RunOptions options;
    // Each entry lists its type, owner, mode, size, mtime, ctime, inode and link target. Comparing
    // two listings therefore catches writes, chowns, chmods and files replaced under the same
    // name.
    options.argv = {"/bin/sh", "-c", "find /var/qmail /etc/kcp -printf '%p %y %U:%G %m %s %T@ %C@ %i %l\\n' | sort"};
    return sandbox_.run(options).out;
}

std::vector<std::string> LearnTest::logged(const RunResult &result)
{
    std::vector<std::string> texts;
    for (const SyslogRecord &record : result.syslog) {
        if (record.ident != "spam_learn") {
            continue;  // spamd's and the stand-ins' own
        }
        EXPECT_EQ(record.facility, LOG_MAIL) << record.text;
        texts.push_back(std::to_string(record.severity) + " " + record.text);
    }
    return texts;
}

std::string LearnTest::errors(const RunResult &result)
{
    // Strips the "spam_learn[pid]: " prefix at the start of each line, so expected texts need no
    // pid.
    static const std::regex ident("^spam_learn\\[[0-9]+\\]: ", std::regex::multiline);
    return std::regex_replace(result.err, ident, "");
}

std::string LearnTest::describe(const RunResult &result)
{
    return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

}  // namespace kcptest
