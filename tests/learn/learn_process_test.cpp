// spam-learn end to end: the installed program in the sandbox, the panel
// database on a private MariaDB server, the real spamd and spamc, and
// each mailbox's Bayes store read back with sa-learn.
#include "learn_fixture.h"

#include <array>
#include <sstream>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kcptest {
namespace {

// Two mail domains and a web-only one; alice, bob and dave have the filter
// on, carol has it off.
const char kPanel[] = R"SQL(
INSERT INTO domains (id, name) VALUES (1, 'example.com'), (2, 'example.org'), (3, 'web-only.net');
INSERT INTO DomainServices (dom_id, type) VALUES (1, 'mail'), (2, 'mail'), (3, 'web');
INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES
  (1, 'alice', 1, 'true'), (2, 'bob', 1, 'true'), (3, 'carol', 1, 'false'), (4, 'dave', 2, 'true');
)SQL";

constexpr char kAlice[] = "alice@example.com";
constexpr char kBob[] = "bob@example.com";
constexpr char kCarol[] = "carol@example.com";
constexpr char kDave[] = "dave@example.org";

// alice's corrections: two spams the filter had passed as clean (one
// still in new/), a marked newsletter she rescued into .NotSpam and a
// plain one she filed there. Beside them, the filter's own spam: one it
// marked, one the hook filed as received.
constexpr char kMissed1[] = "1765400001.M1P101.mx";
constexpr char kMissed2[] = "1765400002.M2P102.mx";
constexpr char kCaught[] = "1765400003.M3P103.mx";
constexpr char kRescued[] = "1765400004.M4P104.mx";
constexpr char kFiledHam[] = "1765400005.M5P105.mx";
constexpr char kFiled[] = "1765400009.M9P109.mx";

const std::string kLearnSpam = std::string("-L spam -u ") + kAlice + " -U /tmp/spamd_full.sock";
const std::string kLearnHam = std::string("-L ham -u ") + kAlice + " -U /tmp/spamd_full.sock";

class Learn : public LearnTest {
protected:
    void SetUp() override
    {
        LearnTest::SetUp();
        sql(kPanel);
        for (const char *address : {kAlice, kBob, kCarol, kDave}) {
            make_mailbox(address);
        }
        put(kAlice, ".Spam", std::string("cur/") + kMissed1 + ":2,S", message("missed-1", Trace::passed));
        put(kAlice, ".Spam", std::string("new/") + kMissed2, message("missed-2", Trace::passed));
        put(kAlice, ".Spam", std::string("cur/") + kCaught + ":2,S", message("caught", Trace::marked));
        put(kAlice, ".Spam", std::string("cur/") + kFiled + ":2,S", message("filed"));
        put(kAlice, ".NotSpam", std::string("cur/") + kRescued + ":2,S", message("rescued", Trace::marked));
        put(kAlice, ".NotSpam", std::string("new/") + kFiledHam, message("filed-ham"));
        // bob has only the filter's own spam; carol's filter is off.
        put(kBob, ".Spam", "new/1765400006.M6P106.mx", message("bob-caught", Trace::marked));
        put(kCarol, ".Spam", "cur/1765400007.M7P107.mx:2,S", message("carol-missed", Trace::passed));
    }
};

TEST_F(Learn, TeachesEachCorrectionOnceIntoTheMailboxsOwnStore)
{
    RunResult first = learn({"--verbose"});
    ASSERT_EQ(first.status, 0) << describe(first);
    EXPECT_EQ(first.err,
              "domain example.com: 2 mailboxes, 7 judged, 2 spam, 2 ham, 2 marked, 1 filed, 0 skipped, 0 expunged, "
              "0 failures\n"
              "domain example.org: 1 mailboxes, 0 judged, 0 spam, 0 ham, 0 marked, 0 filed, 0 skipped, 0 expunged, "
              "0 failures\n"
              "summary: mailboxes 3 (not walked: 0 without a Maildir, 0 without a SpamAssassin directory), judged 7, "
              "learned spam 2, learned ham 2, returned ham 0, the filter's own spam 3 (marked 2, filed 1), skipped 0 "
              "(too large 0, empty 0, not a file 0, not the owner's 0), expunged 0, failures 0\n");
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(logged(first), std::vector<std::string>{"6 mailboxes=3 judged=7 spam=2 ham=2 returned=0 marked=2 "
                                                      "filed=1 too_large=0 empty=0 not_a_file=0 foreign=0 "
                                                      "expunged=0 failures=0"});
    // The filter's own spam, marked or filed, is not taught back to it.
    EXPECT_EQ(spamc_calls(), (std::vector<std::string>{kLearnHam, kLearnHam, kLearnSpam, kLearnSpam}));
    // The store really grew, and only alice's: bob had nothing to teach,
    // carol's filter is off.
    EXPECT_EQ(bayes(kAlice), (BayesCounts{2, 2}));
    for (const char *other : {kBob, kCarol, kDave}) {
        EXPECT_EQ(bayes(other), BayesCounts{}) << other;
    }
    const std::string remembered = std::string("ham-folder .NotSpam\ntaught spam 2 ham 2\nspam ") + kMissed1 +
                                   "\nspam " + kMissed2 + "\nmarked " + kCaught + "\nham " + kRescued + "\nham " +
                                   kFiledHam + "\nfiled " + kFiled + "\n";
    EXPECT_EQ(memory(kAlice), remembered);
    EXPECT_EQ(memory(kBob), "ham-folder .NotSpam\ntaught spam 0 ham 0\nmarked 1765400006.M6P106.mx\n");
    EXPECT_EQ(memory(kCarol), "");
    // The memory belongs to the directory's owner, spamd's user, as the
    // store beside it does.
    struct stat st {};
    ASSERT_EQ(stat(sandbox_.host_path(mailbox_dir(kAlice) + "/.spamassassin/learned").c_str(), &st), 0);
    const passwd *spamd = getpwnam("debian-spamd");
    ASSERT_NE(spamd, nullptr);
    EXPECT_EQ(st.st_uid, spamd->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Nothing new: nothing is taught, no spamc starts.
    RunResult again = learn();
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(spamc_calls().size(), 4u);

    // While no folder changed since the mark, no more than the memory's
    // first line is read: emptied but for it, with its mark kept after
    // every change, it teaches nothing again (and there is no spamd to
    // start).
    const std::string learned = sandbox_.host_path(mailbox_dir(kAlice) + "/.spamassassin/learned");
    ASSERT_EQ(stat(learned.c_str(), &st), 0);
    sandbox_.write_file(mailbox_dir(kAlice) + "/.spamassassin/learned", "ham-folder .NotSpam\n", 0600);
    const struct timespec ahead[2] = {{st.st_mtim.tv_sec + 5, 0}, {st.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, learned.c_str(), ahead, 0), 0);
    RunResult unread = learn({}, Spamd::none);
    EXPECT_EQ(unread.status, 0) << describe(unread);
    EXPECT_EQ(spamc_calls().size(), 4u);
    sandbox_.write_file(mailbox_dir(kAlice) + "/.spamassassin/learned", remembered, 0600);
    ASSERT_EQ(utimensat(AT_FDCWD, learned.c_str(), std::array<timespec, 2>{st.st_mtim, st.st_mtim}.data(), 0), 0);

    // The mail client reads and flags messages: new/ to cur/, flags
    // changed. Still nothing to teach.
    move(kAlice, std::string(".Spam/cur/") + kMissed1 + ":2,S", std::string(".Spam/cur/") + kMissed1 + ":2,RS");
    move(kAlice, std::string(".Spam/new/") + kMissed2, std::string(".Spam/cur/") + kMissed2 + ":2,S");
    move(kAlice, std::string(".NotSpam/new/") + kFiledHam, std::string(".NotSpam/cur/") + kFiledHam + ":2,S");
    RunResult flags = learn();
    EXPECT_EQ(flags.status, 0) << describe(flags);
    EXPECT_EQ(spamc_calls().size(), 4u);
    EXPECT_EQ(memory(kAlice), remembered);

    // alice changes her mind: the rescued message goes back to .Spam, the
    // caught one into .NotSpam. Each is taught its new class.
    move(kAlice, std::string(".NotSpam/cur/") + kRescued + ":2,S", std::string(".Spam/cur/") + kRescued + ":2,S");
    move(kAlice, std::string(".Spam/cur/") + kCaught + ":2,S", std::string(".NotSpam/cur/") + kCaught + ":2,S");
    RunResult changed = learn();
    EXPECT_EQ(changed.status, 0) << describe(changed);
    EXPECT_EQ(spamc_calls(), (std::vector<std::string>{kLearnHam, kLearnHam, kLearnHam, kLearnSpam, kLearnSpam,
                                                       kLearnSpam}));
    EXPECT_EQ(bayes(kAlice), (BayesCounts{3, 2}));
    EXPECT_EQ(memory(kAlice), std::string("ham-folder .NotSpam\ntaught spam 3 ham 3\nspam ") + kMissed1 + "\nspam " +
                                  kMissed2 + "\nham " + kCaught + "\nspam " + kRescued + "\nham " + kFiledHam +
                                  "\nfiled " + kFiled + "\n");
}

TEST_F(Learn, DryRunPrintsWhatWouldBeLearnedAndChangesNothing)
{
    const std::string before = tree_listing();
    RunResult dry = learn({"--dry-run"}, Spamd::none);
    ASSERT_EQ(dry.status, 0) << describe(dry);
    // The Spam folder first, new/ before cur/, names in order, then the
    // ham folder; the filter's own filing apart from its marked spam.
    EXPECT_EQ(dry.out, std::string("alice@example.com .Spam new/") + kMissed2 + " spam\n" +
                           "alice@example.com .Spam cur/" + kMissed1 + ":2,S spam\n" +
                           "alice@example.com .Spam cur/" + kCaught + ":2,S marked\n" +
                           "alice@example.com .Spam cur/" + kFiled + ":2,S filed\n" +
                           "alice@example.com .NotSpam new/" + kFiledHam + " ham\n" +
                           "alice@example.com .NotSpam cur/" + kRescued + ":2,S ham\n" +
                           "bob@example.com .Spam new/1765400006.M6P106.mx marked\n");
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(tree_listing(), before);
    EXPECT_EQ(spamc_calls(), std::vector<std::string>{});
    EXPECT_EQ(logged(dry), std::vector<std::string>{"6 dry-run mailboxes=3 judged=7 spam=2 ham=2 returned=0 "
                                                    "marked=2 filed=1 too_large=0 empty=0 not_a_file=0 foreign=0 "
                                                    "expunged=0 failures=0"});
}

TEST_F(Learn, ScopedRunLeavesTheOtherMailboxesForLater)
{
    put(kDave, ".NotSpam", "new/1765400008.M8P108.mx", message("dave-ham"));
    RunResult scoped = learn({"--domain", "EXAMPLE.ORG"});
    ASSERT_EQ(scoped.status, 0) << describe(scoped);
    EXPECT_EQ(spamc_calls(), std::vector<std::string>{"-L ham -u dave@example.org -U /tmp/spamd_full.sock"});
    EXPECT_EQ(memory(kAlice), "");
    EXPECT_EQ(bayes(kAlice), BayesCounts{});

    // The same rules and messages as spam-restore's: an unknown name
    // refuses the whole run.
    RunResult unknown = learn({"--mailbox", kAlice, "--mailbox", "nobody@example.com"}, Spamd::none);
    EXPECT_EQ(unknown.status, 255) << describe(unknown);
    EXPECT_EQ(errors(unknown), "No mailbox nobody@example.com in the panel database\n");
    EXPECT_EQ(spamc_calls().size(), 1u);

    RunResult later = learn({"--mailbox", kAlice});
    ASSERT_EQ(later.status, 0) << describe(later);
    EXPECT_EQ(bayes(kAlice), (BayesCounts{2, 2}));
    EXPECT_EQ(bayes(kDave), (BayesCounts{0, 1}));
}

TEST_F(Learn, ReportShowsEachStoreAsSaLearnReadsItAndChangesNothing)
{
    // The site lowers the minimums; bob's own preferences raise his again.
    set_site_settings("bayes_min_spam_num 2\nbayes_min_ham_num 2\n");
    RunResult learned = learn();
    ASSERT_EQ(learned.status, 0) << describe(learned);
    sandbox_.write_file(mailbox_dir(kBob) + "/.spamassassin/user_prefs", "bayes_min_ham_num 50\n", 0644);
    put(kBob, ".NotSpam", "new/1765400008.M8P108.mx", message("bob-ham"));
    put(kBob, ".Spam", "new/1765400010.M10P110.mx", message("bob-missed", Trace::passed));
    RunResult bob = learn({"--mailbox", kBob});
    ASSERT_EQ(bob.status, 0) << describe(bob);
    // dave's store is something else under the store's name.
    sandbox_.write_file(mailbox_dir(kDave) + "/.spamassassin/bayes_toks", "bayes_min_spam_num 1\n", 0644);
    ASSERT_EQ(bayes(kAlice), (BayesCounts{2, 2}));
    ASSERT_EQ(bayes(kBob), (BayesCounts{1, 1}));
    const long alice_tokens = bayes_tokens(kAlice);
    const long bob_tokens = bayes_tokens(kBob);
    ASSERT_GT(alice_tokens, 0);

    const std::string before = tree_listing();
    const std::size_t calls = spamc_calls().size();
    RunResult text = learn({"--report", "--verbose"}, Spamd::none);
    EXPECT_EQ(text.status, 255) << describe(text);
    EXPECT_EQ(text.out, "alice@example.com: spam 2, ham 2, tokens " + std::to_string(alice_tokens) +
                            "; used; taught spam 2, ham 2\n"
                            "bob@example.com: spam 1, ham 1, tokens " + std::to_string(bob_tokens) +
                            "; not used yet (needs 2 spam, 50 ham); taught spam 1, ham 1\n");
    EXPECT_EQ(errors(text), "/var/qmail/mailnames/example.org/dave/.spamassassin/bayes_toks is no Berkeley DB hash "
                            "file\nsummary: mailboxes 2, with a Bayes store 2, used by SpamAssassin 1, failures 1\n");

    RunResult json = learn({"--report", "--json", "--domain", "example.com"}, Spamd::none);
    EXPECT_EQ(json.status, 0) << describe(json);
    EXPECT_EQ(json.out, "{\"mailbox\":\"alice@example.com\",\"nspam\":2,\"nham\":2,\"ntokens\":" +
                            std::to_string(alice_tokens) +
                            ",\"ready\":true,\"taught_spam\":2,\"taught_ham\":2}\n"
                            "{\"mailbox\":\"bob@example.com\",\"nspam\":1,\"nham\":1,\"ntokens\":" +
                            std::to_string(bob_tokens) + ",\"ready\":false,\"taught_spam\":1,\"taught_ham\":1}\n");
    EXPECT_EQ(json.err, "");

    // Nothing changed, nothing started: one program ran, its threads aside.
    EXPECT_EQ(tree_listing(), before);
    EXPECT_EQ(spamc_calls().size(), calls);

    // A mailbox without a store: null counts.
    ASSERT_EQ(unlink(sandbox_.host_path(mailbox_dir(kDave) + "/.spamassassin/bayes_toks").c_str()), 0);
    RunResult none = learn({"--report", "--json", "--mailbox", kDave}, Spamd::none);
    EXPECT_EQ(none.status, 0) << describe(none);
    EXPECT_EQ(none.out, "{\"mailbox\":\"dave@example.org\",\"nspam\":null,\"nham\":null,\"ntokens\":null,"
                        "\"ready\":false,\"taught_spam\":0,\"taught_ham\":0}\n");
    RunOptions show;
    show.argv = {"/bin/sh", "-c", "/usr/bin/strace -f -qq -e trace=execve,fork,vfork,clone,clone3 -o /tmp/trace " +
                                      std::string(kLearnPath) + " --report --mailbox " + kAlice +
                                      " >/dev/null && cat /tmp/trace"};
    // LeakSanitizer cannot work under ptrace, in a sanitizer build.
    show.env = {{"MYSQL_UNIX_PORT", db().socket()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    const RunResult trace = sandbox_.run(show);
    ASSERT_EQ(trace.status, 0) << describe(trace);
    int programs = 0;
    std::istringstream lines(trace.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("execve(") != std::string::npos) {
            ++programs;
        } else if (line.find("clone") != std::string::npos) {
            EXPECT_NE(line.find("CLONE_THREAD"), std::string::npos) << line;  // a thread, never a process
        } else if (line.find("fork(") != std::string::npos) {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(programs, 1) << trace.out;
}

TEST_F(Learn, ExpungeRemovesOldSpamOnlyOnceItWasJudged)
{
    // Beside alice's messages of a year ago: a correction delivered now,
    // two files whose names tell no time (by their modification times one
    // is 40 days old, one new), and a link and a directory with old names.
    const std::string young = std::to_string(time(nullptr)) + ".M20P120.mx";
    const std::string cur = mailbox_dir(kAlice) + "/Maildir/.Spam/cur/";
    put(kAlice, ".Spam", "cur/" + young + ":2,S", message("young", Trace::passed));
    put(kAlice, ".Spam", "cur/odd-old:2,S", message("odd-old"));
    put(kAlice, ".Spam", "cur/odd-young:2,S", message("odd-young", Trace::passed));
    const struct timespec forty_days_ago[2] = {{time(nullptr) - 40 * 86400, 0}, {time(nullptr) - 40 * 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, sandbox_.host_path(cur + "odd-old:2,S").c_str(), forty_days_ago, 0), 0);
    sandbox_.write_file("/etc/kcp/outside", message("outside", Trace::passed));
    ASSERT_EQ(symlink("/etc/kcp/outside", sandbox_.host_path(cur + "1000000000.link:2,S").c_str()), 0);
    sandbox_.make_dir(cur + "1000000001.dir:2,S");
    const std::vector<std::string> spam_folder = sandbox_.list_dir(cur);

    // A message is judged, and taught when it is a correction, before it
    // goes: with no spamd to teach, nothing is removed.
    RunResult down = learn({"--expunge-after", "30"}, Spamd::none);
    EXPECT_EQ(down.status, 255) << describe(down);
    EXPECT_EQ(sandbox_.list_dir(cur), spam_folder);
    EXPECT_EQ(sandbox_.list_dir(mailbox_dir(kAlice) + "/Maildir/.Spam/new"),
              std::vector<std::string>{kMissed2});

    const std::string plan = std::string("alice@example.com .Spam new/") + kMissed2 + " spam\n" +
                             "alice@example.com .Spam cur/" + kMissed1 + ":2,S spam\n" +
                             "alice@example.com .Spam cur/" + kCaught + ":2,S marked\n" +
                             "alice@example.com .Spam cur/" + kFiled + ":2,S filed\n" +
                             "alice@example.com .Spam cur/" + young + ":2,S spam\n" +
                             "alice@example.com .Spam cur/odd-old:2,S filed\n" +
                             "alice@example.com .Spam cur/odd-young:2,S spam\n" +
                             "alice@example.com .NotSpam new/" + kFiledHam + " ham\n" +
                             "alice@example.com .NotSpam cur/" + kRescued + ":2,S ham\n" +
                             "alice@example.com .Spam new/" + kMissed2 + " expunge\n" +
                             "alice@example.com .Spam cur/" + kMissed1 + ":2,S expunge\n" +
                             "alice@example.com .Spam cur/" + kCaught + ":2,S expunge\n" +
                             "alice@example.com .Spam cur/" + kFiled + ":2,S expunge\n" +
                             "alice@example.com .Spam cur/odd-old:2,S expunge\n" +
                             "bob@example.com .Spam new/1765400006.M6P106.mx marked\n" +
                             "bob@example.com .Spam new/1765400006.M6P106.mx expunge\n";
    RunResult dry = learn({"--dry-run", "--expunge-after", "30"}, Spamd::none);
    EXPECT_EQ(dry.status, 0) << describe(dry);
    EXPECT_EQ(dry.out, plan);
    EXPECT_EQ(sandbox_.list_dir(cur), spam_folder);

    RunResult run = learn({"--expunge-after", "30", "--verbose"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("learned spam 4, learned ham 2, returned ham 0, the filter's own spam 4 (marked 2, "
                           "filed 2), skipped 2 (too large 0, empty 0, not a file 2, not the owner's 0), "
                           "expunged 6, failures 0\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(bayes(kAlice), (BayesCounts{4, 2}));
    // Nothing outside the Spam folder's new/ and cur/, no link, no
    // directory, nothing young.
    EXPECT_EQ(sandbox_.list_dir(cur), (std::vector<std::string>{"1000000000.link:2,S", "1000000001.dir:2,S",
                                                                young + ":2,S", "odd-young:2,S"}));
    EXPECT_EQ(sandbox_.list_dir(mailbox_dir(kAlice) + "/Maildir/.Spam/new"), std::vector<std::string>{});
    EXPECT_EQ(sandbox_.list_dir(mailbox_dir(kAlice) + "/Maildir/.NotSpam/cur").size(), 1u);
    EXPECT_EQ(sandbox_.list_dir(mailbox_dir(kBob) + "/Maildir/.Spam/new"), std::vector<std::string>{});
    EXPECT_EQ(sandbox_.read_file("/etc/kcp/outside"), message("outside", Trace::passed));
    EXPECT_EQ(memory(kAlice), std::string("ham-folder .NotSpam\ntaught spam 4 ham 2\nham ") + kRescued + "\nham " +
                                  kFiledHam + "\nspam " + young + "\nspam odd-young\n");

    // The Spam folder is listed whole on every such run, but a run that
    // finds nothing new to judge or remove writes no memory. (The run
    // after the removals still sees them as changes since its mark; the
    // pauses keep a run's start out of the second of the last change.)
    sleep(1);
    RunResult settle = learn({"--expunge-after", "30"});
    EXPECT_EQ(settle.status, 0) << describe(settle);
    struct stat before {};
    const std::string learned = sandbox_.host_path(mailbox_dir(kAlice) + "/.spamassassin/learned");
    ASSERT_EQ(stat(learned.c_str(), &before), 0);
    sleep(1);
    RunResult again = learn({"--expunge-after", "30"});
    EXPECT_EQ(again.status, 0) << describe(again);
    struct stat after {};
    ASSERT_EQ(stat(learned.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(Learn, ReturnHamMovesExactlyTheLearnedHamIntoTheInbox)
{
    // A ham folder of another name; beside the two corrections, a message
    // too large to learn, one whose name the inbox already holds, and two
    // in new/ whose names leave no room for the flags of a seen message.
    for (const char *sub : {"new", "cur", "tmp"}) {
        sandbox_.make_dir(mailbox_dir(kBob) + "/Maildir/.Ham/" + sub, 0700);
    }
    const std::string long254 = "1765400014.M14P114." + std::string(254 - 19, 'l');
    const std::string long255 = "1765400015.M15P115." + std::string(255 - 19, 'l');
    put(kBob, ".Ham", "new/1765400010.M10P110.mx", message("ham-new"));
    put(kBob, ".Ham", "cur/1765400011.M11P111.mx:2,RS", message("ham-cur", Trace::marked));
    put(kBob, ".Ham", "cur/1765400012.M12P112.mx:2,S", message("ham-large") + std::string(256000, 'x'));
    put(kBob, ".Ham", "cur/1765400013.M13P113.mx:2,S", message("ham-twin"));
    put(kBob, ".Ham", "new/" + long254, message("ham-long-254"));
    put(kBob, ".Ham", "new/" + long255, message("ham-long-255"));
    put(kBob, "cur", "1765400013.M13P113.mx:2,S", "the inbox's own copy\n");
    const auto inode = [this](const std::string &inside) {
        struct stat st {};
        EXPECT_EQ(stat(sandbox_.host_path(mailbox_dir(kBob) + "/Maildir/" + inside).c_str(), &st), 0) << inside;
        return st.st_ino;
    };
    const ino_t fresh = inode(".Ham/new/1765400010.M10P110.mx");
    const ino_t seen = inode(".Ham/cur/1765400011.M11P111.mx:2,RS");

    RunResult run = learn({"--mailbox", kBob, "--ham-folder", ".Ham", "--return-ham", "--verbose"});
    EXPECT_EQ(run.status, 255) << describe(run);
    EXPECT_EQ(logged(run).front(), "3 Unable to return /var/qmail/mailnames/example.com/bob/Maildir/.Ham/cur/"
                                   "1765400013.M13P113.mx:2,S to the inbox: File exists")
        << run.err;
    EXPECT_NE(run.err.find("learned ham 5, returned ham 4, the filter's own spam 1 (marked 1, filed 0), skipped 1 "
                           "(too large 1"),
              std::string::npos)
        << run.err;
    // Moved by a rename, flags kept; a message from new/ becomes a seen
    // one, unless its name has no room for the flags.
    EXPECT_EQ(sandbox_.list_dir(mailbox_dir(kBob) + "/Maildir/cur"),
              (std::vector<std::string>{"1765400010.M10P110.mx:2,", "1765400011.M11P111.mx:2,RS",
                                        "1765400013.M13P113.mx:2,S", long254, long255}));
    EXPECT_EQ(inode("cur/1765400010.M10P110.mx:2,"), fresh);
    EXPECT_EQ(inode("cur/1765400011.M11P111.mx:2,RS"), seen);
    EXPECT_EQ(sandbox_.read_file(mailbox_dir(kBob) + "/Maildir/cur/1765400013.M13P113.mx:2,S"),
              "the inbox's own copy\n");
    EXPECT_EQ(sandbox_.list_dir(mailbox_dir(kBob) + "/Maildir/.Ham/cur"),
              (std::vector<std::string>{"1765400012.M12P112.mx:2,S", "1765400013.M13P113.mx:2,S"}));
    EXPECT_EQ(sandbox_.list_dir(mailbox_dir(kBob) + "/Maildir/.Ham/new"), std::vector<std::string>{});
    EXPECT_EQ(bayes(kBob), (BayesCounts{0, 5}));
    // The one that could not be returned stays taught; the memory keeps
    // the mark it had (none), so the next run lists the folder again.
    EXPECT_EQ(memory(kBob), "taught spam 0 ham 5\nmarked 1765400006.M6P106.mx\nskipped 1765400012.M12P112.mx\n"
                            "ham 1765400013.M13P113.mx\n");

    // Once the inbox's copy is gone, the next run moves it, and teaches
    // nothing again.
    ASSERT_EQ(unlink(sandbox_.host_path(mailbox_dir(kBob) + "/Maildir/cur/1765400013.M13P113.mx:2,S").c_str()), 0);
    const std::size_t calls = spamc_calls().size();
    RunResult retry = learn({"--mailbox", kBob, "--ham-folder", ".Ham", "--return-ham"});
    EXPECT_EQ(retry.status, 0) << describe(retry);
    EXPECT_EQ(spamc_calls().size(), calls);
    EXPECT_EQ(sandbox_.read_file(mailbox_dir(kBob) + "/Maildir/cur/1765400013.M13P113.mx:2,S"), message("ham-twin"));
    EXPECT_EQ(memory(kBob), "ham-folder .Ham\ntaught spam 0 ham 5\nmarked 1765400006.M6P106.mx\n"
                            "skipped 1765400012.M12P112.mx\n");

    // The ham folder is listed whole on every such run, but a run that
    // finds nothing to teach or return writes no memory (once the run after
    // the last move has taken it in, as above).
    sleep(1);
    RunResult settle = learn({"--mailbox", kBob, "--ham-folder", ".Ham", "--return-ham"});
    EXPECT_EQ(settle.status, 0) << describe(settle);
    struct stat before {};
    const std::string learned = sandbox_.host_path(mailbox_dir(kBob) + "/.spamassassin/learned");
    ASSERT_EQ(stat(learned.c_str(), &before), 0);
    sleep(1);
    RunResult quiet = learn({"--mailbox", kBob, "--ham-folder", ".Ham", "--return-ham"});
    EXPECT_EQ(quiet.status, 0) << describe(quiet);
    struct stat after {};
    ASSERT_EQ(stat(learned.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

}  // namespace
}  // namespace kcptest
