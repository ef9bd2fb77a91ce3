// spam-restore's administrator options: --dry-run (reads everything,
// prints every change, changes nothing), --prune (removes the spam
// handlers of recipients that are gone, and nothing else), --verbose
// (progress and summary on standard error) and the --help variants.
#include "restore_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kcptest {
namespace {

namespace fs = std::filesystem;

// Two mail domains with three mailboxes: user1 and boss have the filter on, user2 off; info is
// user1's alias and chief is boss's. Row 1 ('*@*') holds server-wide settings, row 2 user1's own;
// its whitelist value carries shell metacharacters, and the expected plans show it single-quoted.
const char kPanel[] = R"SQL(
INSERT INTO domains (id, name) VALUES (1, 'example.com'), (2, 'other.org');
INSERT INTO DomainServices (dom_id, type) VALUES (1, 'mail'), (2, 'mail');
INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES
  (1, 'user1', 1, 'true'), (2, 'user2', 1, 'false'), (3, 'boss', 2, 'true');
INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'info'), (3, 'chief');
INSERT INTO misc (param, val) VALUES ('spamfilter_enabled', 'true'), ('spamfilter_max_children', '8');
INSERT INTO Components (name, version) VALUES ('kcp-spamassassin', '4.0.1');
INSERT INTO spamfilter (id, username, preferences, reject_spam) VALUES
  (1, '*@*', 'true', 'false'), (2, 'user1@example.com', 'true', 'true');
INSERT INTO spamfilter_preferences (spamfilter_id, preference, value) VALUES
  (1, 'rewrite_header', 'subject ***SPAM***'), (2, 'required_score', '7'),
  (2, 'whitelist_from', 'friend;rm -rf /@y.test');
)SQL";

constexpr char kInfo[] = "/usr/local/kcp/handlers/info";
constexpr char kUser1Qmail[] = "/var/qmail/mailnames/example.com/user1/.qmail";

std::string describe(const RunResult &r)
{
    return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Splits on newlines and sorts, so plans compare without regard to line order; a final newline
// adds no empty line.
std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class RestoreOptions : public RestoreTest {
protected:
    // The base SetUp resets the database first, so the panel rows must be loaded after it.
    void SetUp() override
    {
        RestoreTest::SetUp();
        sql(kPanel);
    }

    // Every file, directory and link under the private trees with its mode,
    // owner and content (a link: its target), by path.
    std::map<std::string, std::string> snapshot() const
    {
        // st_mode includes the file-type bits, so a file replaced by a directory or link also
        // shows as a change; directories contribute mode and owner only.
        std::map<std::string, std::string> state;
        for (const char *tree : {"/etc/kcp", "/usr/local/kcp", "/var/qmail"}) {
            const fs::path root = sandbox_.host_path(tree);
            if (!fs::exists(root)) {
                continue;
            }
            // Symlinked directories are not descended into, and lstat records the link itself
            // rather than its target.
            for (const auto &entry : fs::recursive_directory_iterator(root)) {
                struct stat st {};
                EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
                std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                                   std::to_string(st.st_gid) + " ";
                if (entry.is_symlink()) {
                    what += "-> " + fs::read_symlink(entry.path()).string();
                } else if (entry.is_regular_file()) {
                    std::ifstream in(entry.path(), std::ios::binary);
                    std::ostringstream data;
                    data << in.rdbuf();
                    what += data.str();
                }
                state[entry.path().string()] = what;
            }
        }
        return state;
    }

    // A record of the handler store, written as the registry writes one.
    void write_record(const std::string &name, const std::string &hook, const std::string &recipient, bool active)
    {
        // Writes only hook, handler-type and recipient, the files the restore and spam_handlers
        // read; the empty marker under the hook's recipient directory makes the record active.
        const std::string dir = std::string(kInfo) + "/" + name;
        sandbox_.write_file(dir + "/hook", hook + "\n", 0644);
        sandbox_.write_file(dir + "/handler-type", "recipient\n", 0644);
        sandbox_.write_file(dir + "/recipient", recipient + "\n", 0644);
        if (active) {
            sandbox_.write_file("/usr/local/kcp/handlers/" + hook + "/recipient/" + recipient + "/" + name, "", 0644);
        }
    }

    bool exists(const std::string &inside) const
    {
        struct stat st {};
        // lstat, so a dangling link still counts as present.
        return lstat(sandbox_.host_path(inside).c_str(), &st) == 0;
    }
};

TEST_F(RestoreOptions, DryRunPrintsEveryChangeAndChangesNothing)
{
    // A restored server on which the panel then changed: user1's filter
    // went off, user2 was deleted, a mailbox was added, and an old filter
    // line came back into user1's .qmail.
    ASSERT_EQ(restore({"--no-restart-service"}).status, 0);
    // Taken before the panel changes, since the expected plan names the existing handlers.
    const std::map<std::string, SpamHandler> handlers = spam_handlers();
    sql("UPDATE mail SET spamfilter = 'false' WHERE id = 1; DELETE FROM mail WHERE id = 2;"
        "INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (4, 'newbie', 2, 'true')");
    // Two filter lines around a forward: the plan must remove the first and third and keep the
    // forward line.
    sandbox_.write_file(kUser1Qmail, "| /usr/bin/kcp-spamc -u user1\n&forward@example.net\n# kcp-spamc's home\n",
                        0600);
    const std::size_t sievectl_before = sievectl_calls().size();
    const std::size_t hooksync_before = hooksync_calls();
    const auto before = snapshot();
    const std::vector<std::string> locks_before = sandbox_.list_dir("/var/lock/files");

    // With --dry-run, --prune may only add lines to the plan; the checks below require every tree,
    // journal and lock directory to stay as it was.
    RunResult r = restore({"--dry-run", "--prune"});
    ASSERT_EQ(r.status, 0) << describe(r);

    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(sievectl_calls().size(), sievectl_before);
    EXPECT_EQ(hooksync_calls(), hooksync_before);
    EXPECT_EQ(sandbox_.list_dir("/var/lock/files"), locks_before);  // the run lock's file was there already

    const std::string sievectl = kSievectl;
    // Values traced from kPanel: spamfilter_max_children 8 gives --max-children 8; rewrite_header
    // 'subject ***SPAM***' gives --modify-header '***SPAM***'; user1's required_score 7 gives
    // --sensitivity 7, and its filter now off gives --disable-mailname. newbie's filter is on, so
    // its handler is created active, and user2's is removed because of --prune.
    std::vector<std::string> expected = {
        sievectl + " start --enable-server-configs --max-children 8 --modify-header '***SPAM***'",
        sievectl + " --mailname user1@example.com --disable-mailname --sensitivity 7 --add-to-whitelist "
                   "'friend;rm -rf /@y.test'",
        "# remove from " + std::string(kUser1Qmail) + ": | /usr/bin/kcp-spamc -u user1",
        "# remove from " + std::string(kUser1Qmail) + ": # kcp-spamc's home",
        "# deactivate spam handler " + handlers.at("user1@example.com").name + " for user1@example.com",
        "# deactivate spam handler " + handlers.at("info@example.com").name + " for info@example.com",
        "# create spam handler for newbie@other.org (active)",
        sievectl + " --add-to-whitelist 'friend;rm -rf /@y.test' --mailname user1@example.com",
        "# remove spam handler " + handlers.at("user2@example.com").name + " for user2@example.com",
        sievectl + " restart",
    };
    // Compared sorted, because only the restart's position in the plan is fixed.
    EXPECT_EQ(sorted_lines(r.out), sorted_lines([&] {
                  std::string all;
                  for (const auto &line : expected) {
                      all += line + "\n";
                  }
                  return all;
              }()))
        << r.out;
    // The restart comes last, as in a real run.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), sievectl + " restart\n");
}

TEST_F(RestoreOptions, DryRunOnAFreshServerPlansEveryHandler)
{
    RunResult r = restore({"--dry-run", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(sandbox_.list_dir(kInfo).empty());
    EXPECT_TRUE(sievectl_calls().empty());
    EXPECT_EQ(hooksync_calls(), 0u);
    // Each alias follows its mailbox's filter, so info and chief are active and user2 alone is
    // planned inactive.
    for (const char *line : {"# create spam handler for user1@example.com (active)\n",
                             "# create spam handler for info@example.com (active)\n",
                             "# create spam handler for user2@example.com (inactive)\n",
                             "# create spam handler for boss@other.org (active)\n",
                             "# create spam handler for chief@other.org (active)\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    // --no-restart-service leaves the restart out of the plan as well.
    EXPECT_EQ(r.out.find("restart"), std::string::npos);
}

TEST_F(RestoreOptions, DryRunKeepsReportsOffStandardOutput)
{
    // A settings row the restore reports and leaves out.
    sql("INSERT INTO spamfilter_preferences (spamfilter_id, preference, value) VALUES (1, 'required_score', '')");
    // Start of the message the empty required_score row produces; under --dry-run it must appear
    // only on standard error.
    const std::string report = "Empty required score for";

    RunResult r = restore({"--dry-run", "--verbose"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // Standard output is the plan alone: command lines and "# " lines.
    std::istringstream plan(r.out);
    std::size_t lines = 0;
    for (std::string line; std::getline(plan, line); ++lines) {
        // rfind with position 0 tests only for a prefix: each plan line starts with the sievectl
        // path or "# ".
        EXPECT_TRUE(line.rfind(kSievectl, 0) == 0 || line.rfind("# ", 0) == 0) << line;
    }
    EXPECT_GT(lines, 0u);
    for (const std::string &expected : {report, std::string("domain example.com: "), std::string("summary: ")}) {
        EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
    }

    // A real run still copies the support library's reports to standard output.
    r = restore({"--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // Without --dry-run the same report is expected on standard output.
    EXPECT_NE(r.out.find(report), std::string::npos) << describe(r);
}

TEST_F(RestoreOptions, PruneRemovesOnlyTheSpamHandlersOfRecipientsThatAreGone)
{
    ASSERT_EQ(restore({"--no-restart-service"}).status, 0);
    const std::map<std::string, SpamHandler> handlers = spam_handlers();
    // Removing the alias leaves chief's handler stale, so --prune must remove it too.
    sql("DELETE FROM mail_aliases WHERE alias = 'chief'");
    // Records of the same recipient that belong to others: a template that
    // contains "spam", and the spam template on another hook.
    write_record("10-spam-Gone01", "before-local", "gone@example.com", true);
    write_record("10-antispam-Keep01", "before-local", "gone@example.com", true);
    write_record("10-spam-Keep02", "before-queue", "gone@example.com", false);
    write_record("20-spamfilter-Keep03", "before-local", "gone@example.com", false);

    // Without --prune nothing is removed.
    ASSERT_EQ(restore({"--no-restart-service"}).status, 0);
    EXPECT_TRUE(exists(std::string(kInfo) + "/10-spam-Gone01"));

    const std::size_t hooksync_before = hooksync_calls();
    RunResult r = restore({"--prune", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> names = sandbox_.list_dir(kInfo);
    // The comparison holds only if list_dir yields names in sorted order, as expected is sorted.
    std::vector<std::string> expected = {"10-antispam-Keep01", "10-spam-Keep02", "20-spamfilter-Keep03"};
    for (const char *recipient : {"user1@example.com", "info@example.com", "user2@example.com", "boss@other.org"}) {
        expected.push_back(handlers.at(recipient).name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << describe(r);
    // The stale handler's activity went with it; the antispam one stays active.
    EXPECT_FALSE(exists("/usr/local/kcp/handlers/before-local/recipient/gone@example.com/10-spam-Gone01"));
    EXPECT_TRUE(exists("/usr/local/kcp/handlers/before-local/recipient/gone@example.com/10-antispam-Keep01"));
    EXPECT_FALSE(exists("/usr/local/kcp/handlers/before-local/recipient/chief@other.org"));
    // Removing a handler runs hooksync at least once more.
    EXPECT_GT(hooksync_calls(), hooksync_before);
}

TEST_F(RestoreOptions, PruneAfterAFailedPassRemovesNothing)
{
    ASSERT_EQ(restore({"--no-restart-service"}).status, 0);
    write_record("10-spam-Gone01", "before-local", "gone@example.com", false);
    // The list pass's query names an index that is gone; the shared
    // server gets it back whatever the test's outcome.
    sql("ALTER TABLE spamfilter DROP INDEX username");
    struct IndexBack {
        MariadbServer &server;
        // Destructors run when an ASSERT returns from the test body, so the index is restored
        // whichever check fails.
        ~IndexBack() { (void)server.execute("ALTER TABLE spamfilter ADD UNIQUE KEY username (username)"); }
    } index_back{db()};
    RunResult r = restore({"--prune", "--no-restart-service"});
    // The failing list pass ends the run with status 255, and the stale record survives because
    // --prune removes nothing after a failed pass.
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_TRUE(exists(std::string(kInfo) + "/10-spam-Gone01"));
}

TEST_F(RestoreOptions, VerboseReportsEachDomainAndASummary)
{
    RunResult r = restore({"--verbose", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // From kPanel: 3 mailboxes plus 2 aliases give 5 handlers created; the one whitelist row of
    // user1 is the single list entry.
    for (const char *line : {"domain example.com: 2 mailboxes, 1 aliases\n", "domain other.org: 1 mailboxes, 1 aliases\n",
                             "summary: domains 2, mailboxes 3, aliases 2, handlers created 5, activated 0, "
                             "deactivated 0, pruned 0, list entries 1, failures 0\n"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }

    // The second run only changes what the panel changed; the deleted
    // mailbox takes its alias's handler with it.
    sql("UPDATE mail SET spamfilter = 'false' WHERE id = 1; UPDATE mail SET spamfilter = 'true' WHERE id = 2;"
        "DELETE FROM mail WHERE id = 3");
    // After the changes: mailboxes user1 and user2, alias info only; user2 activated, user1 and
    // info deactivated, boss and chief pruned, so other.org counts 0 mailboxes and 0 aliases.
    r = restore({"--verbose", "--prune", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string summary = "summary: domains 2, mailboxes 2, aliases 1, handlers created 0, activated 1, "
                                "deactivated 2, pruned 2, list entries 1, failures 0\n";
    ASSERT_GE(r.err.size(), summary.size());
    // The summary must be the last text on standard error.
    EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
    EXPECT_NE(r.err.find("domain other.org: 0 mailboxes, 0 aliases\n"), std::string::npos) << r.err;
}

TEST_F(RestoreOptions, QuietRunsPrintNoProgress)
{
    RunResult r = restore({"--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // Without --verbose neither the per-domain lines nor the summary appear.
    EXPECT_EQ(r.err.find("domain "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("summary:"), std::string::npos) << r.err;
}

TEST_F(RestoreOptions, HelpWithVerboseDocumentsEveryOption)
{
    // Without --verbose, --help prints just this line and a blank line; with it, the option list
    // follows.
    const std::string usage = std::string("Usage: ") + kRestorePath + " [--no-restart-service]\n\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help", "--verbose"}, {"--verbose", "-h"}, {"--dry-run", "--verbose", "--help"}}) {
        RunResult r = restore(args);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.out.substr(0, usage.size()), usage);
        for (const char *option : {"--no-restart-service", "--dry-run", "--prune", "--verbose", "--help",
                                   "--domain NAME", "--mailbox ADDRESS"}) {
            // Each option's row has two spaces after it, which separates it from its description.
            EXPECT_NE(r.out.find(std::string(option) + "  "), std::string::npos) << option;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(sievectl_calls().empty());
        EXPECT_TRUE(sandbox_.list_dir(kInfo).empty());
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help", "--prune"}, {"--dry-run", "-h"}, {"-h", "--bogus"}}) {
        RunResult r = restore(args);
        EXPECT_EQ(r.status, 0);
        // Whatever comes with --help but --verbose, including an unknown option after -h, the
        // output is exactly the short usage.
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "") << "nothing is complained about after --help";
    }
}

}  // namespace
}  // namespace kcptest
