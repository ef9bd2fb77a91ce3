// spam-restore end to end: the installed program in the sandbox, the panel
// database on a private MariaDB server, the stand-ins of sievectl (which
// records every command line it accepts) and hooksync.
#include "restore_fixture.h"

#include <csignal>

#include <algorithm>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>

namespace kcptest {
namespace {

// A small panel: two mail domains, a domain without mail service, filters on
// and off, aliases, settings and black/white lists with blanks and shell
// characters, and the server-wide record.
const char kPanel[] = R"SQL(
INSERT INTO domains (id, name) VALUES (1, 'example.com'), (2, 'other.org'), (3, 'web-only.net');
INSERT INTO DomainServices (dom_id, type) VALUES (1, 'mail'), (2, 'mail'), (3, 'web');
INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES
  (1, 'user1', 1, 'true'), (2, 'user2', 1, 'false'), (3, 'boss', 2, 'TRUE'), (4, 'ghost', 3, 'true');
INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'info'), (1, 'sales'), (3, 'chief');
INSERT INTO misc (param, val) VALUES ('spamfilter_enabled', 'true'), ('spamfilter_use_mailuser_prefs', 'true'),
  ('spamfilter_max_children', '8');
INSERT INTO Components (name, version) VALUES ('kcp-spamassassin', '4.0.1');
INSERT INTO spamfilter (id, username, preferences, reject_spam) VALUES
  (1, '*@*', 'true', 'false'), (2, 'user1@example.com', 'true', 'true'), (3, 'user2@example.com', 'false', 'false');
INSERT INTO spamfilter_preferences (spamfilter_id, preference, value) VALUES
  (1, 'required_score', '6.5'), (1, 'rewrite_header', 'subject ***SPAM***'), (1, 'blacklist_from', '*@spam.example'),
  (2, 'required_score', '7'), (2, 'rewrite_header', 'subject [SPAM]'), (2, 'blacklist_from', 'bad guy@x.test'),
  (2, 'whitelist_from', 'friend;rm -rf /@y.test'), (2, 'blacklist_from', '$(touch /tmp/pwned)@z.test'),
  (3, 'whitelist_from', 'a@b.c');
)SQL";

// The settings command expected for the '*@*' record. The misc rows supply the two enable switches
// and --max-children 8. From "subject ***SPAM***" only the marker after the word "subject" is
// passed on. Its argv[0] is the bare name "sievectl", and that is how the other tests tell
// settings commands apart from list and restart commands.
const Command kServerWide = {"sievectl", "start", "--enable-server-configs", "--enable-user-configs",
                             "--max-children", "8", "--sensitivity", "6.5", "--modify-header", "***SPAM***",
                             "--add-to-blacklist", "*@spam.example"};
// Record 2 has reject_spam 'true', which gives "--action delete", and preferences 'true', which
// gives --enable-mailname. Its list entries follow in database order, and each value stays one
// argument even when it holds blanks, ";" or "$(...)".
const Command kUser1 = {"sievectl", "--mailname", "user1@example.com", "--enable-mailname", "--action", "delete",
                        "--sensitivity", "7", "--modify-header", "[SPAM]", "--add-to-blacklist", "bad guy@x.test",
                        "--add-to-whitelist", "friend;rm -rf /@y.test", "--add-to-blacklist",
                        "$(touch /tmp/pwned)@z.test"};
// Record 3 has preferences 'false', so it gets --disable-mailname. With reject_spam 'false' there
// is no --action. Its whitelist entry still goes in the settings command.
const Command kUser2 = {"sievectl", "--mailname", "user2@example.com", "--disable-mailname", "--add-to-whitelist",
                        "a@b.c"};
// Unlike the settings commands, the restart is recorded under the full kSievectl path.
const Command kRestart = {kSievectl, "restart"};

// Builds the expected form of one list-pass command: option and value first, then "--mailname" and
// the mailbox.
Command list_entry(const char *option, const char *value, const char *mailbox)
{
    return {kSievectl, option, value, "--mailname", mailbox};
}

// Gathers exit status, stdout and stderr into one text, to be attached to failing assertions.
std::string describe(const RunResult &r)
{
    return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Every test in this fixture starts from the kPanel data, which is loaded only after the base
// setup has run.
class Restore : public RestoreTest {
protected:
    void SetUp() override
    {
        RestoreTest::SetUp();
        sql(kPanel);
    }
};

TEST_F(Restore, RebuildsSettingsHandlersAndLists)
{
    // Both the "| /usr/bin/kcp-spamc" line and the comment line that mentions kcp-spamc count as
    // old-filter lines and must go. The chain and forward lines must stay.
    sandbox_.write_file("/var/qmail/mailnames/example.com/user1/.qmail",
                        "| /usr/bin/kcp-spamc -u user1\n|/usr/local/kcp/handlers/chain\n# kcp-spamc was here\n"
                        "&forward@example.net\n",
                        0600);
    const std::string qmail = sandbox_.host_path("/var/qmail/mailnames/example.com/user1/.qmail");
    // The owner and group are set to values no other file has, so a rewrite that replaced the file
    // under another owner would show at the stat check.
    ASSERT_EQ(chown(qmail.c_str(), 1234, 5678), 0);

    RunResult r = restore();
    ASSERT_EQ(r.status, 0) << describe(r);
    // A clean run must log nothing at all.
    EXPECT_EQ(logged(r), std::vector<std::string>{});

    // The settings pass in database order, then the list pass (black list
    // first; entries of a record with preferences off are not sent), then
    // the restart.
    std::vector<Command> calls = sievectl_calls();
    // 7 = 3 settings commands (one per spamfilter record) + 2 blacklist and 1 whitelist entries of
    // user1 + the restart. The server-wide blacklist entry appears only inside kServerWide.
    ASSERT_EQ(calls.size(), 7u) << describe(r);
    EXPECT_EQ(calls[0], kServerWide);
    EXPECT_EQ(calls[1], kUser1);
    EXPECT_EQ(calls[2], kUser2);
    // The test does not fix the order of the two blacklist entries among themselves, so they are
    // sorted first. '$' sorts before 'b', which is why the "$(touch ...)" entry is expected first.
    std::vector<Command> blacklist(calls.begin() + 3, calls.begin() + 5);
    std::sort(blacklist.begin(), blacklist.end());
    EXPECT_EQ(blacklist, (std::vector<Command>{list_entry("--add-to-blacklist", "$(touch /tmp/pwned)@z.test", "user1@example.com"),
                                               list_entry("--add-to-blacklist", "bad guy@x.test", "user1@example.com")}));
    EXPECT_EQ(calls[5], list_entry("--add-to-whitelist", "friend;rm -rf /@y.test", "user1@example.com"));
    EXPECT_EQ(calls[6], kRestart);

    // One handler per mailbox and alias of the mail domains, active exactly
    // where spamfilter is "true".
    std::map<std::string, SpamHandler> handlers = spam_handlers();
    std::map<std::string, bool> activity;
    for (const auto &[recipient, handler] : handlers) {
        activity[recipient] = handler.active;
        // Only the form of the name is checked: "10-spam-" followed by six letters or digits.
        EXPECT_TRUE(std::regex_match(handler.name, std::regex("10-spam-[A-Za-z0-9]{6}"))) << handler.name;
    }
    // "ghost" is missing because domain 3 only has a web service. "boss" and its alias "chief" are
    // inactive because the match on 'TRUE' is case-sensitive. The aliases info and sales follow
    // the state of mailbox 1.
    EXPECT_EQ(activity, (std::map<std::string, bool>{{"user1@example.com", true},
                                                     {"info@example.com", true},
                                                     {"sales@example.com", true},
                                                     {"user2@example.com", false},
                                                     {"boss@other.org", false},
                                                     {"chief@other.org", false}}));
    // The record's files are shown by content, trailing newline included. The executable is a link
    // and is shown as "-> target".
    EXPECT_EQ(record(handlers["user1@example.com"].name),
              (std::map<std::string, std::string>{{"context", "context\n"},
                                                  {"executable", "-> /usr/local/kcp/handlers/hooks/spam"},
                                                  {"handler-type", "recipient\n"},
                                                  {"hook", "before-local\n"},
                                                  {"recipient", "user1@example.com\n"}}));
    EXPECT_GT(hooksync_calls(), 0u);

    // The .qmail file lost exactly its old-filter lines and kept owner and mode.
    EXPECT_EQ(sandbox_.read_file("/var/qmail/mailnames/example.com/user1/.qmail"),
              "|/usr/local/kcp/handlers/chain\n&forward@example.net\n");
    struct stat st {};
    ASSERT_EQ(stat(qmail.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);

    // Missing .qmail files of the other mailboxes are reported, not fatal.
    EXPECT_NE(r.out.find("Unable to open file /var/qmail/mailnames/example.com/user2/.qmail: No such file or directory\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Restore, ASecondRunChangesNothing)
{
    ASSERT_EQ(restore().status, 0);
    const auto first = spam_handlers();
    const std::size_t syncs = hooksync_calls();
    RunResult again = restore();
    ASSERT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(spam_handlers(), first);
    // There is one record under info for each handler, so the second run added no records.
    EXPECT_EQ(sandbox_.list_dir("/usr/local/kcp/handlers/info").size(), first.size());
    // Nothing in the store changed, so nothing is synchronised.
    EXPECT_EQ(hooksync_calls(), syncs);
}

TEST_F(Restore, ALaterRunSynchronisesOncePerChangedHandler)
{
    ASSERT_EQ(restore().status, 0);
    // user2 has no aliases: one handler to activate.
    sql("UPDATE mail SET spamfilter = 'true' WHERE id = 2");
    const std::size_t syncs = hooksync_calls();
    RunResult r = restore();
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(spam_handlers().at("user2@example.com").active);
    // Exactly one extra sync, because only user2's handler changed.
    EXPECT_EQ(hooksync_calls(), syncs + 1);
}

// The chain is told of each domain once, when the domain is done; a run
// killed inside a domain leaves its changes for the next run to hand on.
TEST_F(Restore, ARunKilledInsideADomainIsHandedOnByTheNext)
{
    // Killed at user2's settings, after user1's handlers were made.
    const std::string killer =
        script("sievectl-killer", "case \"$*\" in *user2@example.com*) kill -9 $PPID; sleep 5 ;; esac\nexit 0\n");
    // The script is bound over kSievectl for this run only. It matches its whole argument list and
    // kills its parent, the restore, so the first command that names user2 ends the run with
    // SIGKILL.
    RunResult killed = restore({}, {{killer, kSievectl}});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << describe(killed);
    EXPECT_EQ(spam_handlers().count("user1@example.com"), 1u);
    EXPECT_EQ(hooksync_calls(), 0u) << "the domain was not done";

    // A run that finds the mark hands the killed run's changes on, then
    // each domain it changes once.
    RunResult r = restore();
    ASSERT_EQ(r.status, 0) << describe(r);
    // The three syncs are: one handing on the killed run's changes, one for user2's handler in
    // example.com, and one for other.org.
    EXPECT_EQ(hooksync_calls(), 3u) << "the killed run's changes, example.com's last handler, other.org";
    EXPECT_EQ(spam_handlers().size(), 6u);
    r = restore();
    ASSERT_EQ(r.status, 0) << describe(r);
    // The count stays at 3: a clean rerun leaves nothing to hand on and changes nothing.
    EXPECT_EQ(hooksync_calls(), 3u);
}

TEST_F(Restore, AQmailFileWithoutTheOldFilterIsLeftAlone)
{
    const std::string with = "/var/qmail/mailnames/example.com/user1/.qmail";
    const std::string without = "/var/qmail/mailnames/example.com/user2/.qmail";
    sandbox_.write_file(with, "| /usr/bin/kcp-spamc -u user1\n|/usr/local/kcp/handlers/chain\n", 0600);
    sandbox_.write_file(without, "|/usr/local/kcp/handlers/chain\n", 0600);
    // Times in the past, so that a rewrite within the same clock tick would
    // still show.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    // The inode shows a file that was replaced by rename. Modification and change times show any
    // write in place or any change of metadata.
    const auto file_state = [&](const std::string &path) {
        struct stat st {};
        EXPECT_EQ(stat(sandbox_.host_path(path).c_str(), &st), 0) << path;
        return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    const auto age = [&](const std::string &path) {
        ASSERT_EQ(utimensat(AT_FDCWD, sandbox_.host_path(path).c_str(), past, 0), 0) << path;
    };
    // The file is aged before its state is taken, so that the snapshot holds the past times.
    age(without);
    const auto untouched = file_state(without);

    RunResult r = restore();
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(file_state(without), untouched);
    // The file that had the old filter line loses it, and only it.
    EXPECT_EQ(sandbox_.read_file(with), "|/usr/local/kcp/handlers/chain\n");

    // On the next run the edited file is right as well.
    age(with);
    const auto edited = file_state(with);
    r = restore();
    ASSERT_EQ(r.status, 0) << describe(r);
    // The second run must not touch the already cleaned file again: its inode and times stay the
    // same.
    EXPECT_EQ(file_state(with), edited);
    EXPECT_EQ(file_state(without), untouched);
    for (const std::string &path : {with, without}) {
        struct stat st {};
        // Neither file may leave a ".tmp" companion behind.
        EXPECT_NE(stat(sandbox_.host_path(path + ".tmp").c_str(), &st), 0) << path;
    }
}

TEST_F(Restore, TurningAFilterOffDeactivatesAndRemovesTheEmptiedDirectory)
{
    ASSERT_EQ(restore().status, 0);
    const auto before = spam_handlers();
    const std::string dir = "/usr/local/kcp/handlers/before-local/recipient/user1@example.com";
    // The activity directory of an active recipient holds exactly one entry.
    EXPECT_EQ(sandbox_.list_dir(dir).size(), 1u);

    sql("UPDATE mail SET spamfilter = 'false' WHERE id = 1");
    ASSERT_EQ(restore().status, 0);
    const auto after = spam_handlers();
    EXPECT_FALSE(after.at("user1@example.com").active);
    EXPECT_FALSE(after.at("info@example.com").active);
    // Turning the filter off keeps the same record; no new handler name is made.
    EXPECT_EQ(after.at("user1@example.com").name, before.at("user1@example.com").name);
    struct stat st {};
    EXPECT_NE(stat(sandbox_.host_path(dir).c_str(), &st), 0) << "emptied activity directory left behind";
}

TEST_F(Restore, NoRestartService)
{
    RunResult r = restore({"--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<Command> calls = sievectl_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls.back(), kRestart);
    // Beyond the last call, the whole list is checked, so no restart may appear anywhere.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kRestart), 0);
}

TEST_F(Restore, HelpPrintsTheUsageAndDoesNothing)
{
    // The four argument lists include --help after a valid option and -h after an unknown one.
    // Each must print the usage, exit 0, and send no commands or records.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--no-restart-service", "--help"}, {"--bogus", "-h"}}) {
        RunResult r = restore(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string("Usage: ") + kRestorePath + " [--no-restart-service]\n\n");
        EXPECT_TRUE(sievectl_calls().empty());
        EXPECT_TRUE(sandbox_.list_dir("/usr/local/kcp/handlers/info").empty());
    }
}

TEST_F(Restore, UnknownOptionsAndArgumentsAreIgnored)
{
    RunResult r = restore({"--bogus", "extra", "words"});
    EXPECT_EQ(r.status, 0) << describe(r);
    // The unknown option is reported on stderr in the getopt style, while the run goes on as
    // usual.
    EXPECT_NE(r.err.find("unrecognized option '--bogus'"), std::string::npos) << r.err;
    EXPECT_EQ(sievectl_calls().back(), kRestart);
    EXPECT_EQ(spam_handlers().size(), 6u);
}

TEST_F(Restore, UnreachableDatabase)
{
    // A wrong password in the shadow file makes the connection fail.
    sandbox_.write_file("/etc/kcp/.kcp.shadow", "wrong-password\n", 0600);
    RunResult r = restore();
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> texts = logged(r);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Unable to connect to the mysql database\n");
    // The password must not be echoed in either output stream.
    EXPECT_EQ(r.err.find("wrong-password"), std::string::npos);
    EXPECT_EQ(r.out.find("wrong-password"), std::string::npos);
    EXPECT_TRUE(sievectl_calls().empty());
}

TEST_F(Restore, SpamFilterNotInstalledSendsNoSettings)
{
    // With the component marked 'not_installed', no settings commands are sent. Handlers, list
    // entries and the restart still run.
    sql("UPDATE Components SET version = 'not_installed' WHERE name = 'kcp-spamassassin'");
    RunResult r = restore();
    EXPECT_EQ(r.status, 0) << describe(r);
    std::vector<Command> calls = sievectl_calls();
    for (const Command &call : calls) {
        EXPECT_NE(call[0], "sievectl") << "a settings command was sent";
    }
    // Handlers and lists are restored all the same.
    EXPECT_EQ(spam_handlers().size(), 6u);
    EXPECT_EQ(calls.back(), kRestart);
}

TEST_F(Restore, SpamFilterPackageUnknownEndsWithStatus1)
{
    // Without a Components row at all, the run stops with status 1 before any command.
    sql("DELETE FROM Components");
    RunResult r = restore();
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(sievectl_calls().empty());
}

TEST_F(Restore, SievectlMissingUnderSbin)
{
    // The stand-ins bound one by one, without admin/sbin/sievectl.
    const std::string stage = KCP_STANDINS_STAGE;
    // The last argument, false, keeps the bindings to the two pairs listed here.
    RunResult r = restore({}, {{stage + kSievectl, kSievectl},
                               {stage + "/usr/lib/kelto-9.0/hooksync", "/usr/lib/kelto-9.0/hooksync"}},
                          false);
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string message =
        "kcp-spamassassin package is installed but '/usr/local/kcp/admin/sbin/sievectl' does not exist\n";
    std::size_t count = 0;
    // The search starts again one character after each match, so every repeated message is
    // counted.
    for (std::size_t at = r.out.find(message); at != std::string::npos; at = r.out.find(message, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 4u) << r.out;  // the server-wide record and the three mailboxes
    std::vector<Command> calls = sievectl_calls();
    for (const Command &call : calls) {
        EXPECT_NE(call[0], "sievectl") << "a settings command was sent";
    }
    EXPECT_EQ(spam_handlers().size(), 6u);
    EXPECT_EQ(calls.back(), kRestart);
}

TEST_F(Restore, SixtyListEntriesContinueOnASecondCommand)
{
    std::string values;
    for (int i = 0; i < 60; ++i) {
        values += std::string(i ? "," : "") + "(3, 'blacklist_from', 'sender" + std::to_string(i) + "@list.test')";
    }
    sql("DELETE FROM spamfilter_preferences WHERE spamfilter_id = 3; INSERT INTO spamfilter_preferences "
        "(spamfilter_id, preference, value) VALUES " + values);
    RunResult r = restore({"--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);

    std::vector<Command> user2;
    for (const Command &call : sievectl_calls()) {
        // Only settings commands (bare "sievectl") whose mailbox, at index 2, is user2 are kept.
        if (call.size() > 2 && call[0] == "sievectl" && call[2] == "user2@example.com") {
            user2.push_back(call);
        }
    }
    // 60 entries do not fit one command, so exactly two are expected.
    ASSERT_EQ(user2.size(), 2u);
    // Base (3), switch (1) and 47 entries: 98 of the 99 slots, since an entry
    // is never split from its value.
    EXPECT_EQ(user2[0].size(), 98u);
    const Command base = {"sievectl", "--mailname", "user2@example.com"};
    // The second command carries the base again but not the --disable-mailname switch: index 3 is
    // already an entry. It holds the remaining 60 - 47 = 13 entries, so it has 3 + 26 = 29
    // arguments.
    EXPECT_TRUE(std::equal(base.begin(), base.end(), user2[1].begin()));
    EXPECT_EQ(user2[1][3], "--add-to-blacklist");
    // Every entry was sent exactly once, in order.
    std::vector<std::string> sent;
    for (const Command &call : user2) {
        for (std::size_t i = 0; i + 1 < call.size(); ++i) {
            if (call[i] == "--add-to-blacklist") {
                sent.push_back(call[i + 1]);
            }
        }
    }
    ASSERT_EQ(sent.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(sent[i], "sender" + std::to_string(i) + "@list.test");
    }
}

TEST_F(Restore, EmptyValuesNeverLeaveAnOptionWithoutItsValue)
{
    // These edits leave three cases: an empty score, a header rewrite of only "subject", and an
    // empty list value.
    sql("UPDATE spamfilter_preferences SET value = '' WHERE spamfilter_id = 2 AND preference = 'required_score';"
        "UPDATE spamfilter_preferences SET value = 'subject' WHERE spamfilter_id = 2 AND preference = 'rewrite_header';"
        "UPDATE spamfilter_preferences SET value = '' WHERE value = 'bad guy@x.test'");
    RunResult r = restore({"--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<Command> calls = sievectl_calls();
    ASSERT_GE(calls.size(), 2u);
    // The empty score drops --sensitivity. A bare "subject" becomes --not-modify-header. The empty
    // blacklist entry is left out entirely.
    EXPECT_EQ(calls[1], (Command{"sievectl", "--mailname", "user1@example.com", "--enable-mailname", "--action",
                                 "delete", "--not-modify-header", "--add-to-whitelist", "friend;rm -rf /@y.test",
                                 "--add-to-blacklist", "$(touch /tmp/pwned)@z.test"}));
    for (const Command &call : calls) {
        // No command may carry an empty argument.
        EXPECT_EQ(std::find(call.begin(), call.end(), ""), call.end());
    }
}

TEST_F(Restore, OneFailingListEntryIsLoggedAndTheRestGoOn)
{
    const std::string failing = script("sievectl-refusing",
                                       "case \"$*\" in *'bad guy@x.test'*) echo refused >&2; exit 3;; esac\n"
                                       "exec /usr/local/kcp/admin/sbin/sievectl \"$@\"\n");
    RunResult r = restore({}, {{failing, kSievectl}});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> texts = logged(r);
    // The expected log text ends with a blank, which is part of the message.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Unable to add record into spamassassin config: from: bad guy@x.test to: user1@example.com "),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Some errors occured while update spamassassin configuration"),
              texts.end());
    // The settings command carrying the same entry failed too; the other
    // entries and the restart still ran.
    std::vector<Command> calls = sievectl_calls();
    // The refusal of that one entry does not stop the run; the restart still comes last.
    EXPECT_EQ(calls.back()[1], "restart");
    // The whitelist entry of the same mailbox is still sent as its own list command.
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        Command{"/usr/local/kcp/admin/sbin/sievectl", "--add-to-whitelist", "friend;rm -rf /@y.test",
                                "--mailname", "user1@example.com"}),
              calls.end());
}

TEST_F(Restore, BrokenAndHostileNamesAreSkippedAndTheRestRestored)
{
    // Adds domains '..', '' and 'evil/../../etc', mailboxes '', '../../../tmp' and '.', and
    // aliases '', 'a/b' and '..'. All of them must be skipped.
    sql("INSERT INTO domains (id, name) VALUES (5, '..'), (6, ''), (7, 'evil/../../etc');"
        "INSERT INTO DomainServices (dom_id, type) VALUES (5, 'mail'), (6, 'mail'), (7, 'mail');"
        "INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (10, 'x', 5, 'true'), (11, 'y', 6, 'true'),"
        "  (12, 'z', 7, 'true'), (13, '', 1, 'true'), (14, '../../../tmp', 1, 'true'), (15, '.', 2, 'true');"
        "INSERT INTO mail_aliases (mn_id, alias) VALUES (1, ''), (1, 'a/b'), (1, '..')");
    RunResult r = restore({"--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::map<std::string, SpamHandler> handlers = spam_handlers();
    // Only the six recipients of the base panel remain.
    EXPECT_EQ(handlers.size(), 6u);
    for (const auto &[recipient, handler] : handlers) {
        // No recipient name may contain a path separator.
        EXPECT_EQ(recipient.find('/'), std::string::npos) << recipient;
    }
    std::vector<std::string> texts = logged(r);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Skipping mailbox '../../../tmp' of domain 'example.com': the name contains \"/\""),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Skipping domain '..' of domain '..': the name is \".\" or \"..\""),
              texts.end());
}

TEST_F(Restore, NoDomainsStillAppliesTheServerWideSettings)
{
    // Deleting the domains leaves the mail rows pointing at domains that no longer exist.
    sql("DELETE FROM domains");
    RunResult r = restore({"--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // No mailbox gets settings; the list pass still sends the entries of
    // the spamfilter records.
    std::vector<Command> calls = sievectl_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], kServerWide);
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // Every call after the server-wide one must be a list-pass command, made under the full
        // kSievectl path.
        EXPECT_EQ(calls[i][0], kSievectl) << "a mailbox settings command was sent";
    }
    // With no domains, no handlers are made.
    EXPECT_TRUE(spam_handlers().empty());
}

TEST_F(Restore, AFailingSettingsRunDoesNotStopTheRestore)
{
    // The script fails each per-mailbox settings command, the ones whose first argument is
    // --mailname. It writes to both streams and exits with 2; every other command is passed on.
    const std::string failing = script("sievectl-failing-settings",
                                       "[ \"$1\" = --mailname ] && { echo usage >&1; echo bad >&2; exit 2; }\n"
                                       "exec /usr/local/kcp/admin/sbin/sievectl \"$@\"\n");
    RunResult r = restore({}, {{failing, kSievectl}});
    ASSERT_EQ(r.status, 0) << describe(r);
    // The restore passes on the failing command's stdout, then its own message, then the command's
    // stderr, in that order.
    EXPECT_NE(r.err.find("usage\n/usr/local/kcp/admin/bin/sievectl execution failed:\nbad\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(spam_handlers().size(), 6u);
}

TEST_F(Restore, ASecondRunWaitsForTheFirst)
{
    // Hold the run's lock from a shell for a second; the restore must not
    // start its work before the shell lets go.
    RunOptions options;
    // The lock path is /var/lock/files/ followed by the 32 hex digits of the md5sum of the program
    // path. A background subshell holds an exclusive flock on it through descriptor 9 for one
    // second, while the foreground waits for /tmp/held and then starts the restore. "$0" is
    // kRestorePath, the argument after the script.
    options.argv = {"/bin/sh", "-c",
                    "lock=/var/lock/files/$(printf %s " + std::string(kRestorePath) + " | md5sum | cut -c1-32)\n"
                    "( flock -x 9; touch /tmp/held; sleep 1; echo released >> /tmp/order ) 9>\"$lock\" &\n"
                    "while [ ! -e /tmp/held ]; do sleep 0.01; done\n"
                    "\"$0\" --no-restart-service > /dev/null 2>&1; echo \"restore $?\" >> /tmp/order\n"
                    "wait; cat /tmp/order",
                    kRestorePath};
    options.env = {{"MYSQL_UNIX_PORT", db().socket()}};
    options.standins = true;
    RunResult r = sandbox_.run(options);
    EXPECT_EQ(r.status, 0) << describe(r);
    // "released" must come before the restore's line, which shows that the restore waited for the
    // lock.
    EXPECT_EQ(r.out, "released\nrestore 0\n");
}

TEST_F(Restore, TwoRunsAtOnceRegisterEveryRecipientOnce)
{
    RunOptions options;
    // "a" holds the foreground run's status, and "wait $!" gives the background run's status, so
    // "0 0" means both succeeded.
    options.argv = {"/bin/sh", "-c", "\"$0\" --no-restart-service & \"$0\" --no-restart-service; a=$?; wait $!; "
                                     "echo \"$a $?\"",
                    kRestorePath};
    options.env = {{"MYSQL_UNIX_PORT", db().socket()}};
    options.standins = true;
    RunResult r = sandbox_.run(options);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("0 0\n"), std::string::npos) << describe(r);
    EXPECT_EQ(spam_handlers().size(), 6u);  // spam_handlers() fails on a second handler for one recipient
    // The info directory must also hold exactly six records, which rules out duplicates made by
    // the two runs.
    EXPECT_EQ(sandbox_.list_dir("/usr/local/kcp/handlers/info").size(), 6u);
}

}  // namespace
}  // namespace kcptest
