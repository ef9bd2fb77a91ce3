// spam-learn against bad input and faults: a spamd that refuses learning
// or is not there, what is no message in a folder, links planted in a
// mailbox, hostile names in the database, a run killed half-way and two
// runs at once.
#include "learn_fixture.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kcptest {
namespace {

const char kPanel[] = R"SQL(
INSERT INTO domains (id, name) VALUES (1, 'example.com');
INSERT INTO DomainServices (dom_id, type) VALUES (1, 'mail');
INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (1, 'alice', 1, 'true'), (2, 'bob', 1, 'true');
)SQL";

constexpr char kAlice[] = "alice@example.com";
constexpr char kBob[] = "bob@example.com";

class LearnFault : public LearnTest {
protected:
    void SetUp() override
    {
        LearnTest::SetUp();
        sql(kPanel);
        make_mailbox(kAlice);
        make_mailbox(kBob);
    }

    // Two corrections in each mailbox.
    void put_corrections()
    {
        for (const char *address : {kAlice, kBob}) {
            const std::string who = std::string(address).substr(0, std::string(address).find('@'));
            put(address, ".Spam", "cur/1765500001.M1P1." + who + ":2,S", message(who + "-spam", Trace::passed));
            put(address, ".NotSpam", "new/1765500002.M2P2." + who, message(who + "-ham", Trace::marked));
        }
    }
};

TEST_F(LearnFault, ASpamdThatCannotLearnIsReportedOnceAndNothingIsRemembered)
{
    put_corrections();
    struct Case {
        Spamd spamd;
        const char *line;
    };
    const std::vector<Case> cases = {
        {Spamd::no_tell, "spamd does not accept learning; start it with --allow-tell\n"},
        {Spamd::none, "spamd does not answer on /tmp/spamd_full.sock; start the spam filter service\n"},
    };
    for (const Case &c : cases) {
        const std::size_t calls_before = spamc_calls().size();
        RunResult run = learn({}, c.spamd);
        EXPECT_EQ(run.status, 255) << describe(run);
        EXPECT_EQ(errors(run), c.line);
        // Detected at the first message: one spamc, then no more.
        EXPECT_EQ(spamc_calls().size(), calls_before + 1);
        for (const char *address : {kAlice, kBob}) {
            // No lesson line (they follow the counts' line).
            EXPECT_EQ(memory(address).find("\nspam "), std::string::npos) << memory(address);
            EXPECT_EQ(memory(address).find("\nham "), std::string::npos) << memory(address);
            EXPECT_EQ(bayes(address), BayesCounts{});
        }
    }
    // The next run with a spamd that learns teaches all of it.
    RunResult later = learn();
    EXPECT_EQ(later.status, 0) << describe(later);
    EXPECT_EQ(bayes(kAlice), (BayesCounts{1, 1}));
    EXPECT_EQ(bayes(kBob), (BayesCounts{1, 1}));
}

// What a mail user can do to their own mailbox, which spam-learn walks as
// root. Each ends with that mailbox's failure reported, the rest of the
// run going on (bob's corrections are learned), and nothing taught twice.
enum class Hostile {
    huge_memory,       // a sparse file of gigabytes as the memory
    spamc_fails_once,  // spamc exits 74 for one message while spamd learns
    foreign_link,      // a root-only file hard-linked into the Spam folder
};

struct HostileCase {
    Hostile hostile;
    const char *name;
    const char *error;          // alice's one error line
    BayesCounts alice;          // after the first run
    int second_status;          // the second run
    const char *second_error;   // its error lines
    BayesCounts alice_second;   // after it
    std::size_t second_spamc;   // spamc starts of the second run
};

class LearnHostile : public LearnFault, public testing::WithParamInterface<HostileCase> {};

const char kSecret[] = "/var/qmail/mailnames/example.com/alice/Maildir/.Spam/cur/1765500005.M5P5.secret:2,S";

const std::vector<HostileCase> kHostileCases = {
    {Hostile::huge_memory, "HugeMemory",
     "Unable to use /var/qmail/mailnames/example.com/alice/.spamassassin/learned: it is larger than 32 MiB\n",
     {0, 0}, 255,
     "Unable to use /var/qmail/mailnames/example.com/alice/.spamassassin/learned: it is larger than 32 MiB\n",
     {0, 0}, 0},
    {Hostile::spamc_fails_once, "SpamcFailsOnce",
     "Unable to learn /var/qmail/mailnames/example.com/alice/Maildir/.Spam/cur/1765500001.M1P1.alice:2,S as spam "
     "for alice@example.com: spamc ended with exit status 74\n",
     {0, 1}, 0, "", {1, 1}, 1},
    {Hostile::foreign_link, "ForeignHardLink",
     "/var/qmail/mailnames/example.com/alice/Maildir/.Spam/cur/1765500005.M5P5.secret:2,S belongs to another user "
     "than the mailbox; not read\n",
     {1, 1}, 0, "", {1, 1}, 0},
};

TEST_P(LearnHostile, FailsThatMailboxAloneAndTeachesNothingTwice)
{
    const HostileCase &c = GetParam();
    put_corrections();
    const std::string alice = sandbox_.host_path(mailbox_dir(kAlice));
    switch (c.hostile) {
    case Hostile::huge_memory: {
        const std::string learned = alice + "/.spamassassin/learned";
        sandbox_.write_file(mailbox_dir(kAlice) + "/.spamassassin/learned", "spam 1.x\n", 0600);
        ASSERT_EQ(truncate(learned.c_str(), 5LL << 30), 0);  // sparse: costs the user nothing
        break;
    }
    case Hostile::spamc_fails_once:
        // spamd is there and learns; only this spamc fails.
        set_spamc_before("if [ \"$n\" -eq 1 ]; then exit 74; fi");
        break;
    case Hostile::foreign_link: {
        // The mailbox is a mail user's, and so is a copy of its correction
        // that an IMAP server made by a hard link into the inbox; beside
        // them, root's secret, linked in by that user.
        sandbox_.write_file("/etc/kcp/secret", message("secret", Trace::passed), 0600);
        ASSERT_EQ(link(sandbox_.host_path("/etc/kcp/secret").c_str(), sandbox_.host_path(kSecret).c_str()), 0);
        ASSERT_EQ(link((alice + "/Maildir/.Spam/cur/1765500001.M1P1.alice:2,S").c_str(),
                       (alice + "/Maildir/cur/1765500001.M1P1.alice:2,S").c_str()),
                  0);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(alice + "/Maildir")) {
            if (entry.path().filename() != "1765500005.M5P5.secret:2,S") {
                ASSERT_EQ(lchown(entry.path().c_str(), 1000, 1000), 0) << entry.path();
            }
        }
        ASSERT_EQ(lchown((alice + "/Maildir").c_str(), 1000, 1000), 0);
        break;
    }
    }

    RunResult first = learn();
    EXPECT_EQ(first.status, 255) << describe(first);
    EXPECT_EQ(errors(first), c.error);
    EXPECT_EQ(bayes(kAlice), c.alice);
    EXPECT_EQ(bayes(kBob), (BayesCounts{1, 1}));

    set_spamc_before("");
    const std::size_t calls = spamc_calls().size();
    RunResult second = learn();
    EXPECT_EQ(second.status, c.second_status) << describe(second);
    EXPECT_EQ(errors(second), c.second_error);
    EXPECT_EQ(spamc_calls().size(), calls + c.second_spamc);
    EXPECT_EQ(bayes(kAlice), c.alice_second);
    EXPECT_EQ(bayes(kBob), (BayesCounts{1, 1}));
    if (c.hostile == Hostile::foreign_link) {
        EXPECT_EQ(sandbox_.read_file("/etc/kcp/secret"), message("secret", Trace::passed));
    }
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, LearnHostile, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase> &info) { return info.param.name; });

TEST_F(LearnFault, SpamcIsGivenTheBytesThatWereJudgedNotTheLiveFile)
{
    // Between judging and spamc, alice empties one correction and makes
    // the other grow past the scanning limit; the wrapper keeps what spamc
    // was given.
    const std::string cur = "/var/qmail/mailnames/example.com/alice/Maildir/.Spam/cur/";
    put(kAlice, ".Spam", "cur/1765500001.M1P1.a:2,S", message("emptied", Trace::passed));
    put(kAlice, ".Spam", "cur/1765500002.M2P2.a:2,S", message("grown", Trace::passed));
    set_spamc_before("case $n in\n"
                     "  1) : > " + cur + "1765500001.M1P1.a:2,S ;;\n"
                     "  2) head -c 300000 /dev/zero >> " + cur + "1765500002.M2P2.a:2,S ;;\n"
                     "esac\n"
                     "cat > $state/spamc.in.$n\n"
                     "exec $state/spamc.real \"$@\" < $state/spamc.in.$n");
    RunResult run = learn({"--mailbox", kAlice});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(sandbox_.read_file("/var/lib/kcp-standins/spamc.in.1"), message("emptied", Trace::passed));
    EXPECT_EQ(sandbox_.read_file("/var/lib/kcp-standins/spamc.in.2"), message("grown", Trace::passed));
    EXPECT_EQ(bayes(kAlice), (BayesCounts{2, 0}));
}

TEST_F(LearnFault, AFolderRenamedIntoPlaceOrANewHamFolderIsListedWhole)
{
    // Both folders hold a correction whose files and directories are an
    // hour older than any run: .Tmp, which alice will rename to .NotSpam
    // as an IMAP RENAME does (only the folder's own directory moves), and
    // .Ham, which an administrator will name with --ham-folder.
    std::filesystem::remove_all(sandbox_.host_path(mailbox_dir(kAlice) + "/Maildir/.NotSpam"));
    for (const char *folder : {".Tmp", ".Ham"}) {
        for (const char *sub : {"new", "cur", "tmp"}) {
            sandbox_.make_dir(mailbox_dir(kAlice) + "/Maildir/" + folder + "/" + sub, 0700);
        }
        put(kAlice, folder, std::string("cur/1765500007.M7P7") + folder + ":2,S", message(std::string("old") + folder));
        const struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        const std::string dir = sandbox_.host_path(mailbox_dir(kAlice) + "/Maildir/" + folder);
        for (const std::string &path : {dir + "/cur/1765500007.M7P7" + folder + ":2,S", dir + "/cur", dir + "/new", dir}) {
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0) << path;
        }
    }
    RunResult first = learn({"--mailbox", kAlice});
    ASSERT_EQ(first.status, 0) << describe(first);
    EXPECT_EQ(spamc_calls(), std::vector<std::string>{});

    move(kAlice, ".Tmp", ".NotSpam");
    RunResult renamed = learn({"--mailbox", kAlice});
    EXPECT_EQ(renamed.status, 0) << describe(renamed);
    EXPECT_EQ(bayes(kAlice), (BayesCounts{0, 1}));

    RunResult other = learn({"--mailbox", kAlice, "--ham-folder", ".Ham"});
    EXPECT_EQ(other.status, 0) << describe(other);
    EXPECT_EQ(bayes(kAlice), (BayesCounts{0, 2}));
    EXPECT_EQ(spamc_calls().size(), 2u);
    EXPECT_EQ(memory(kAlice), "ham-folder .Ham\ntaught spam 0 ham 2\nham 1765500007.M7P7.Ham\n");
}

TEST_F(LearnFault, ARunWaitsOnlyBrieflyForTheOneBeforeIt)
{
    put_corrections();
    // Another run holds the lock for longer than anyone would wait.
    RunResult run = with_learning_spamd(
        "lock=/var/lock/files/$(printf %s /usr/local/kcp/admin/sbin/spam-learn | md5sum | cut -d' ' -f1)\n"
        "( flock -x 9; touch /tmp/held; sleep 60 ) 9>\"$lock\" & holder=$!\n"
        "while [ ! -e /tmp/held ]; do sleep 0.1; done\n"
        "start=$(date +%s)\n" +
        std::string(kLearnPath) + "; status=$?\n"
        "echo \"status $status after $(( $(date +%s) - start )) s\"\n"
        "kill $holder\n");
    EXPECT_NE(run.out.find("status 255 after 1"), std::string::npos) << describe(run);  // 10 or 11 seconds
    EXPECT_NE(errors(run).find("Another spam-learn run still holds /var/lock/files/"), std::string::npos) << run.err;
    EXPECT_EQ(spamc_calls(), std::vector<std::string>{});
    EXPECT_EQ(memory(kAlice), "");
}

TEST_F(LearnFault, WhatIsNoMessageOrCannotBeScannedIsSkippedUnread)
{
    const std::string cur = mailbox_dir(kAlice) + "/Maildir/.Spam/cur/";
    sandbox_.write_file("/etc/kcp/outside", message("outside", Trace::passed));
    ASSERT_EQ(symlink("/etc/kcp/outside", sandbox_.host_path(cur + "1.link:2,").c_str()), 0);
    // Opened without O_NONBLOCK, the FIFO would hold the run for ever.
    ASSERT_EQ(mkfifo(sandbox_.host_path(cur + "2.fifo:2,").c_str(), 0600), 0);
    ASSERT_EQ(mknod(sandbox_.host_path(cur + "3.device:2,").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
    sandbox_.make_dir(cur + "4.directory:2,");
    // Exactly the scanning limit is learned; one byte more is too large.
    const std::string base = message("at-the-limit", Trace::passed);
    put(kAlice, ".Spam", "cur/5.limit:2,", base + std::string(256000 - base.size(), 'x'));
    put(kAlice, ".Spam", "cur/6.large:2,", base + std::string(256001 - base.size(), 'x'));
    put(kAlice, ".Spam", "cur/7.empty:2,", "");

    RunResult run = learn({"--verbose"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("learned spam 1, learned ham 0, returned ham 0, the filter's own spam 0 (marked 0, "
                           "filed 0), skipped 6 (too large 1, empty 1, not a file 4, not the owner's 0), "
                           "expunged 0, failures 0\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(spamc_calls(), std::vector<std::string>{"-L spam -u alice@example.com -U /tmp/spamd_full.sock"});
    EXPECT_EQ(bayes(kAlice), (BayesCounts{1, 0}));
    // Too large and empty are remembered (they never change); what is no
    // file is looked at again when its folder changes.
    EXPECT_EQ(memory(kAlice), "ham-folder .NotSpam\ntaught spam 1 ham 0\nspam 5.limit\nskipped 6.large\nskipped 7.empty\n");
}

TEST_F(LearnFault, LinksPlantedInTheMailboxAreNeverFollowed)
{
    // Each mailbox of the panel gets one planted link where spam-learn
    // opens or writes something; behind each, something to learn or
    // overwrite.
    sql("INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (3, 'carol', 1, 'true'), "
        "(4, 'dave', 1, 'true'), (5, 'erin', 1, 'true');");
    for (const char *sub : {"new", "cur", "tmp"}) {
        sandbox_.make_dir(std::string("/etc/kcp/folder/") + sub, 0700);
    }
    sandbox_.write_file("/etc/kcp/folder/cur/1765500009.M9P9.x:2,S", message("behind-a-link", Trace::passed));
    sandbox_.write_file("/etc/kcp/victim", "keep\n");
    struct Plant {
        const char *address;
        const char *inside;  // below the mailbox's directory
        const char *target;
        const char *line;    // what is logged
    };
    const std::vector<Plant> plants = {
        {kAlice, "Maildir/.Spam", "/etc/kcp/folder",
         "/var/qmail/mailnames/example.com/alice/Maildir/.Spam is a link or no directory; not read\n"},
        {kBob, "Maildir/.NotSpam", "../../alice/Maildir/.NotSpam",
         "/var/qmail/mailnames/example.com/bob/Maildir/.NotSpam is a link or no directory; not read\n"},
        {"carol@example.com", "Maildir/.Spam/cur", "/etc/kcp/folder/cur",
         "/var/qmail/mailnames/example.com/carol/Maildir/.Spam/cur is a link or no directory; not read\n"},
        {"dave@example.com", ".spamassassin", "/etc/kcp",
         "/var/qmail/mailnames/example.com/dave/.spamassassin is a link or no directory; not read\n"},
        {"erin@example.com", ".spamassassin/learned", "/etc/kcp/victim",
         "Unable to use /var/qmail/mailnames/example.com/erin/.spamassassin/learned: it is a link\n"},
    };
    std::string expected;
    for (const Plant &plant : plants) {
        if (std::string(plant.address) != kAlice && std::string(plant.address) != kBob) {
            make_mailbox(plant.address);
        }
        const std::string at = sandbox_.host_path(mailbox_dir(plant.address) + "/" + plant.inside);
        std::filesystem::remove_all(at);
        ASSERT_EQ(symlink(plant.target, at.c_str()), 0) << at;
        // Beside the link, a correction of the mailbox's own.
        put(plant.address, plant.inside == std::string("Maildir/.NotSpam") ? ".Spam" : ".NotSpam",
            "new/1765500010.M10P10.own", message("own", Trace::passed));
        expected += plant.line;
    }
    const std::string before = tree_listing();

    RunResult run = learn({}, Spamd::none);
    EXPECT_EQ(run.status, 255) << describe(run);
    EXPECT_EQ(errors(run), expected);
    // No spamc started: nothing behind a link was read, and a mailbox with
    // a planted link is left until it is repaired.
    EXPECT_EQ(spamc_calls(), std::vector<std::string>{});
    EXPECT_EQ(tree_listing(), before);
}

TEST_F(LearnFault, HostileNamesFromTheDatabaseAreSkipped)
{
    // A domain ".." with a mailbox "example.com" would be
    // /var/qmail/mailnames/../example.com; a mailbox "../bob" would be bob.
    sql("INSERT INTO domains (id, name) VALUES (2, '..');"
        "INSERT INTO DomainServices (dom_id, type) VALUES (2, 'mail');"
        "INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (3, 'example.com', 2, 'true'), "
        "(4, '../bob', 1, 'true'), (5, 'tab\tbed', 1, 'true');");
    put(kBob, ".Spam", "new/1765500011.M11P11.bob", message("bob", Trace::passed));
    for (const char *sub : {"new", "cur", "tmp"}) {
        sandbox_.make_dir(std::string("/var/qmail/example.com/Maildir/.Spam/") + sub, 0700);
    }
    sandbox_.make_dir("/var/qmail/example.com/.spamassassin");
    sandbox_.write_file("/var/qmail/example.com/Maildir/.Spam/new/1765500012.M12P12.x",
                        message("outside", Trace::passed));

    RunResult run = learn({"--dry-run"}, Spamd::none);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "bob@example.com .Spam new/1765500011.M11P11.bob spam\n");
    EXPECT_EQ(errors(run),
              "Skipping domain '..' of domain '..': the name is \".\" or \"..\"\n"
              "Skipping mailbox '../bob' of domain 'example.com': the name contains \"/\"\n"
              "Skipping mailbox 'tab\tbed' of domain 'example.com': the name contains a control character\n");
}

TEST_F(LearnFault, AKilledRunLosesNoCorrection)
{
    put_corrections();
    put(kAlice, ".Spam", "new/1765500003.M3P3.alice", message("alice-spam-2", Trace::passed));
    put(kAlice, ".NotSpam", "cur/1765500004.M4P4.alice:2,S", message("alice-ham-2"));
    // Killed as it starts its third spamc.
    RunResult killed = learn({}, Spamd::learning, 3);
    EXPECT_EQ(killed.status, 128 + SIGKILL) << describe(killed);
    EXPECT_EQ(spamc_calls().size(), 3u);

    RunResult next = learn();
    EXPECT_EQ(next.status, 0) << describe(next);
    EXPECT_EQ(bayes(kAlice), (BayesCounts{2, 2}));
    EXPECT_EQ(bayes(kBob), (BayesCounts{1, 1}));
    const std::size_t calls = spamc_calls().size();
    RunResult last = learn();
    EXPECT_EQ(last.status, 0) << describe(last);
    EXPECT_EQ(spamc_calls().size(), calls);
}

TEST_F(LearnFault, TwoRunsAtOnceTeachEachMessageOnce)
{
    put_corrections();
    RunResult runs = with_learning_spamd(std::string(kLearnPath) + " & first=$!\n" + kLearnPath +
                                         " & second=$!\nwait $first && wait $second\n");
    EXPECT_EQ(runs.status, 0) << describe(runs);
    EXPECT_EQ(spamc_calls().size(), 4u);
    EXPECT_EQ(bayes(kAlice), (BayesCounts{1, 1}));
    EXPECT_EQ(bayes(kBob), (BayesCounts{1, 1}));
}

TEST_F(LearnFault, WithoutTheDatabaseNothingIsReadAndStandardOutputStaysEmpty)
{
    put_corrections();
    RunOptions options;
    options.argv = {kLearnPath, "--dry-run"};
    options.env = {{"MYSQL_UNIX_PORT", sandbox_.scratch() + "/no-such.sock"}};
    RunResult run = sandbox_.run(options);
    EXPECT_EQ(run.status, 255) << describe(run);
    // --dry-run's lines are all standard output ever carries.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(errors(run).find("Unable to connect to the mysql database\n"), std::string::npos) << run.err;
    EXPECT_EQ(memory(kAlice), "");
}

TEST_F(LearnFault, UsageErrorsChangeNothing)
{
    put_corrections();
    struct Case {
        std::vector<std::string> args;
        const char *complaint;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"now"}, "unexpected argument 'now'"},
        {{"--ham-folder"}, "requires an argument"},
        {{"--ham-folder", ".Spam"}, "--ham-folder '.Spam' is the Spam folder"},
        {{"--ham-folder", "NotSpam"}, "--ham-folder 'NotSpam' is no Maildir++ folder name"},
        {{"--ham-folder", ".Not/Spam"}, "--ham-folder '.Not/Spam' contains \"/\""},
        {{"--expunge-after", "0"}, "--expunge-after '0' is no whole number of days from 1 to 36500"},
        {{"--expunge-after", "3x"}, "--expunge-after '3x' is no whole number of days"},
        {{"--expunge-after", "36501"}, "--expunge-after '36501' is no whole number of days"},
        {{"--json"}, "--json goes with --report only"},
        {{"--report", "--dry-run"}, "--report changes nothing; it does not go with --dry-run"},
        {{"--report", "--expunge-after", "5"}, "--report changes nothing"},
    };
    const std::string before = tree_listing();
    for (const Case &c : cases) {
        RunResult run = learn(c.args, Spamd::none);
        EXPECT_EQ(run.status, 255) << c.args[0] << "\n" << describe(run);
        EXPECT_NE(run.err.find(c.complaint), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Usage: "), std::string::npos) << run.err;
    }
    RunResult help = learn({"--help", "--bogus"}, Spamd::none);
    EXPECT_EQ(help.status, 0) << describe(help);
    EXPECT_EQ(help.out.rfind("Usage: /usr/local/kcp/admin/sbin/spam-learn [--dry-run]", 0), 0u) << help.out;
    EXPECT_EQ(tree_listing(), before);
    EXPECT_EQ(spamc_calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kcptest
