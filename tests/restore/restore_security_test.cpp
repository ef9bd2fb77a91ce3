// spam-restore against hostile input: names in database rows that would
// lead out of the mailnames tree or the handler store, or that a one-line
// parameter file cannot hold; links planted where the restore writes
// (temporary files, lock files, the handler store); black-list values that
// look like options. For each, the restore changes nothing outside the
// handler store and the .qmail files of the database's mailboxes (and the
// lock files it needs), and says what it refused.
#include "restore_robust_fixture.h"

#include "journal.h"
#include "kelto/file_lock.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kcptest {
namespace {

namespace fs = std::filesystem;

constexpr char kVictim[] = "/etc/kcp/victim";
constexpr char kVictimDir[] = "/etc/kcp/victim-dir";
constexpr char kVictimContent[] = "precious | kcp-spamc\n";
constexpr char kSievectlPath[] = "/usr/local/kcp/admin/bin/sievectl";
constexpr char kUser1Dir[] = "/var/qmail/mailnames/example.com/user1";
constexpr char kOldFilterLine[] = "| /usr/bin/kcp-spamc -u user1\n";
constexpr char kChainLine[] = "|/usr/local/kcp/handlers/chain\n";

// One good mailbox next to the hostile rows, so that a refusal can be told
// from a restore that did nothing.
const char kPanel[] = R"SQL(
INSERT INTO Components (name, version) VALUES ('kcp-spamassassin', '4.0.1');
INSERT INTO domains (id, name) VALUES (1, 'example.com');
INSERT INTO DomainServices (dom_id, type) VALUES (1, 'mail');
INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (1, 'user1', 1, 'true');
)SQL";

// Whether a change at this inside path is one the restore may make (or
// sievectl's stand-in, in the mailbox's own spam-filter files).
bool change_allowed(const std::string &path)
{
    const auto under = [&](const std::string &dir) { return path == dir || path.rfind(dir + "/", 0) == 0; };
    return under("/usr/local/kcp/handlers/info") || under("/usr/local/kcp/handlers/before-local") ||
           path == "/usr/local/kcp/handlers" || path == std::string(kUser1Dir) ||
           path == std::string(kUser1Dir) + "/.qmail" || under(std::string(kUser1Dir) + "/.spamassassin") ||
           path == std::string(kUser1Dir) + "/.spam-action" || path == std::string(kUser1Dir) + "/.spam-filter" ||
           path == "/var/lock/files" ||
           (path.rfind("/var/lock/files/", 0) == 0 && path.size() == 16 + 32) || under(kStateDir);
}

class RestoreSecurity : public RobustRestoreTest {
protected:
    void SetUp() override
    {
        RobustRestoreTest::SetUp();
        sql(kPanel);
        sandbox_.write_file(kVictim, kVictimContent, 0600);
        sandbox_.write_file(std::string(kVictimDir) + "/keep", kVictimContent, 0600);
        sandbox_.write_file(std::string(kUser1Dir) + "/.qmail", std::string(kOldFilterLine) + kChainLine, 0600);
    }

    // Runs the restore and checks that it changed nothing it must not:
    // every entry of the private trees outside the allowed places is as it
    // was, links with their targets, owners, modes, sizes and times.
    RunResult restore_and_check(const std::vector<std::string> &args = {},
                                std::vector<std::pair<std::string, std::string>> bind_over = {})
    {
        // The sandbox makes mount points for what it binds in the trees;
        // a first run with the same binds makes them before the listing.
        EXPECT_EQ(run_in(sandbox_, {"/bin/true"}, bind_over).status, 0);
        const std::map<std::string, std::string> before = tree_state(sandbox_);
        std::vector<std::string> argv = {kRestorePath};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run_in(sandbox_, argv, std::move(bind_over));
        const std::map<std::string, std::string> after = tree_state(sandbox_);
        for (const auto &[path, state] : before) {
            auto now = after.find(path);
            if (!change_allowed(path)) {
                EXPECT_TRUE(now != after.end() && now->second == state)
                    << path << " was " << state << ", is " << (now == after.end() ? "gone" : now->second);
            }
        }
        for (const auto &[path, state] : after) {
            if (!change_allowed(path)) {
                EXPECT_TRUE(before.count(path) == 1) << path << " appeared: " << state;
            }
        }
        EXPECT_EQ(sandbox_.read_file(kVictim), kVictimContent);
        return r;
    }

    // recipient -> active, from the store's records; a second record for
    // one recipient fails the test.
    std::map<std::string, bool> registry() const
    {
        std::map<std::string, bool> activity;
        for (const auto &[recipient, handler] : spam_handlers()) {
            activity[recipient] = handler.active;
        }
        return activity;
    }

    static bool mentions(const RunResult &r, const std::string &text)
    {
        return r.err.find(text) != std::string::npos || r.out.find(text) != std::string::npos;
    }
};

// Names a database row may hold, and what becomes of the row: names that
// cannot be one directory name, or that a one-line parameter file cannot
// give back as they are, are skipped by the restore with a message naming
// them and the reason; a mail name too long for a directory entry is
// refused by the registry (as a domain it still fits); the others get a
// handler. The good mailbox is
// restored either way.
enum class Outcome { skipped, refused_by_registry, restored };

struct HostileName {
    const char *label;
    std::string name;
    Outcome as_mailbox;  // as a mailbox or alias of example.com
    Outcome as_domain;   // as the domain of a mailbox user1
};

const std::vector<HostileName> kHostileNames = {
    {"parent", "../x", Outcome::skipped, Outcome::skipped},
    {"deep parent", "../../../../etc/kcp", Outcome::skipped, Outcome::skipped},
    {"slash", "a/b", Outcome::skipped, Outcome::skipped},
    {"dot", ".", Outcome::skipped, Outcome::skipped},
    {"dot dot", "..", Outcome::skipped, Outcome::skipped},
    {"empty", "", Outcome::skipped, Outcome::skipped},
    {"line break", "evil\nuser1", Outcome::skipped, Outcome::skipped},
    {"carriage return", "evil\ruser1", Outcome::skipped, Outcome::skipped},
    {"leading blank", " user1", Outcome::skipped, Outcome::skipped},
    {"trailing tab", "user1\t", Outcome::skipped, Outcome::skipped},
    {"longest the table holds", std::string(245, 'a'), Outcome::refused_by_registry, Outcome::restored},
    {"star", "*", Outcome::restored, Outcome::restored},
    {"option-like", "--restart", Outcome::restored, Outcome::restored},
};

// text as an SQL string literal.
std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// Each name as a mailbox of example.com and as an alias of user1.
TEST_F(RestoreSecurity, HostileMailboxAndAliasNames)
{
    std::string rows;
    int id = 10;
    for (const HostileName &hostile : kHostileNames) {
        rows += "INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (" + std::to_string(id++) + ", " +
                quoted(hostile.name) + ", 1, 'true');\n" +
                "INSERT INTO mail_aliases (mn_id, alias) VALUES (1, " + quoted(hostile.name) + ");\n";
    }
    sql(rows);
    // Where the parent names lead: a .qmail file there must stay as it is.
    sandbox_.write_file("/var/qmail/mailnames/x/.qmail", kOldFilterLine, 0600);
    sandbox_.write_file("/etc/kcp/.qmail", kOldFilterLine, 0600);

    RunResult r = restore_and_check();
    ASSERT_EQ(r.status, 0) << describe(r);
    std::map<std::string, bool> expected = {{"user1@example.com", true}};
    for (const HostileName &hostile : kHostileNames) {
        SCOPED_TRACE(hostile.label);
        switch (hostile.as_mailbox) {
        case Outcome::skipped:
            for (const char *what : {"mailbox", "alias"}) {
                EXPECT_TRUE(mentions(r, std::string("Skipping ") + what + " '" + hostile.name +
                                            "' of domain 'example.com': the name "))
                    << what << "\n" << describe(r);
            }
            break;
        case Outcome::refused_by_registry:
            EXPECT_TRUE(mentions(r, "Invalid target '" + hostile.name + "@example.com'")) << describe(r);
            break;
        case Outcome::restored:
            expected[hostile.name + "@example.com"] = true;
            break;
        }
    }
    EXPECT_EQ(registry(), expected) << describe(r);
    EXPECT_EQ(sandbox_.read_file(std::string(kUser1Dir) + "/.qmail"), kChainLine);
}

// Each name as a mail domain with a mailbox user1.
TEST_F(RestoreSecurity, HostileDomainNames)
{
    std::string rows;
    int id = 10;
    for (const HostileName &hostile : kHostileNames) {
        const std::string n = std::to_string(id++);
        rows += "INSERT INTO domains (id, name) VALUES (" + n + ", " + quoted(hostile.name) + ");\n" +
                "INSERT INTO DomainServices (dom_id, type) VALUES (" + n + ", 'mail');\n" +
                "INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (" + n + ", 'user1', " + n + ", 'true');\n";
    }
    sql(rows);
    sandbox_.write_file("/etc/kcp/user1/.qmail", kOldFilterLine, 0600);

    RunResult r = restore_and_check();
    ASSERT_EQ(r.status, 0) << describe(r);
    std::map<std::string, bool> expected = {{"user1@example.com", true}};
    for (const HostileName &hostile : kHostileNames) {
        SCOPED_TRACE(hostile.label);
        switch (hostile.as_domain) {
        case Outcome::skipped:
            EXPECT_TRUE(mentions(r, "Skipping domain '" + hostile.name + "'")) << describe(r);
            break;
        case Outcome::refused_by_registry:
            EXPECT_TRUE(mentions(r, "Invalid target 'user1@" + hostile.name + "'")) << describe(r);
            break;
        case Outcome::restored:
            expected["user1@" + hostile.name] = true;
            break;
        }
    }
    EXPECT_EQ(registry(), expected) << describe(r);
}

// The panel's tables keep names unique ignoring case within a domain, but
// an alias may still spell another mailbox's name in capitals. The
// registry knows one recipient for both: one handler, never two, run after
// run.
TEST_F(RestoreSecurity, AnAliasSpellingAMailboxInCapitalsSharesItsHandler)
{
    sql("INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (2, 'user2', 1, 'true');"
        "INSERT INTO mail_aliases (mn_id, alias) VALUES (2, 'USER1');");
    for (int run = 0; run < 2; ++run) {
        RunResult r = run_in(sandbox_, {kRestorePath});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(registry(), (std::map<std::string, bool>{{"user1@example.com", true}, {"user2@example.com", true}}))
            << "run " << run;
    }
}

// A link planted at the .qmail edit's temporary file refuses the edit with
// a message; the link stays and what it points to is untouched.
TEST_F(RestoreSecurity, ALinkAtTheTemporaryFileRefusesTheEdit)
{
    const std::string link = sandbox_.host_path(std::string(kUser1Dir) + "/.qmail.tmp");
    ASSERT_EQ(symlink(kVictim, link.c_str()), 0);
    RunResult r = restore_and_check();
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(mentions(r, "Unable to open file " + std::string(kUser1Dir) +
                                "/.qmail.tmp: it exists and is not a regular file"))
        << describe(r);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(sandbox_.read_file(std::string(kUser1Dir) + "/.qmail"), std::string(kOldFilterLine) + kChainLine);
}

// A .qmail file that is a link is replaced by the edited regular file (the
// library's rule for every edited path); the link's target is untouched.
TEST_F(RestoreSecurity, ALinkAsTheQmailFileIsReplacedNotFollowed)
{
    const std::string qmail = sandbox_.host_path(std::string(kUser1Dir) + "/.qmail");
    ASSERT_EQ(unlink(qmail.c_str()), 0);
    ASSERT_EQ(symlink(kVictim, qmail.c_str()), 0);
    RunResult r = restore_and_check();
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_FALSE(fs::is_symlink(qmail));
}

// Links at the lock files (named by the MD5 digest of the locked path): at
// the run lock the whole run is refused before it changes anything; at a
// .qmail file's lock only that edit is.
TEST_F(RestoreSecurity, LinksAtLockFilesRefuseTheStepTheyGuard)
{
    const std::string run_lock = lock_file_name(kRestorePath);
    const std::string qmail_lock = lock_file_name((std::string(kUser1Dir) + "/.qmail").c_str());
    for (const std::string &lock : {run_lock, qmail_lock}) {
        ASSERT_EQ(symlink(kVictim, sandbox_.host_path(lock).c_str()), 0) << lock;
    }
    RunResult refused = restore_and_check();
    EXPECT_EQ(refused.status, 255) << describe(refused);
    EXPECT_TRUE(mentions(refused, "Unable to lock " + run_lock + " against another run: Too many levels of symbolic links"))
        << describe(refused);
    EXPECT_TRUE(sievectl_calls().empty());
    EXPECT_TRUE(spam_handlers().empty());

    ASSERT_EQ(unlink(sandbox_.host_path(run_lock).c_str()), 0);
    RunResult r = restore_and_check();
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(mentions(r, "Error occurred while locking the file " + std::string(kUser1Dir) + "/.qmail: "))
        << describe(r);
    EXPECT_EQ(sandbox_.read_file(std::string(kUser1Dir) + "/.qmail"), std::string(kOldFilterLine) + kChainLine);
    EXPECT_EQ(registry(), (std::map<std::string, bool>{{"user1@example.com", true}}));
}

// The handler store: a link in place of a record directory, of an activity
// directory or of a marker. Activating, deactivating and pruning work on
// the store's own entries only.
TEST_F(RestoreSecurity, LinksInTheHandlerStoreLeadNowhere)
{
    // A first run makes user1's handler; then the links go in.
    ASSERT_EQ(run_in(sandbox_, {kRestorePath}).status, 0);
    const std::map<std::string, SpamHandler> handlers = spam_handlers();
    const std::string name = handlers.at("user1@example.com").name;
    const std::string activity = std::string(kStore) + "/before-local/recipient/user1@example.com";

    struct Case {
        const char *label;
        std::string at;
        std::string target;
        const char *spamfilter;  // user1's filter for the run
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"marker as a link, activation", activity + "/" + name, kVictim, "true", {}},
        {"activity directory as a link, activation", activity, kVictimDir, "true", {}},
        {"activity directory as a link, deactivation", activity, kVictimDir, "false", {}},
        {"record directory as a link, pruned", std::string(kStore) + "/info/10-spam-Evil01", kVictimDir, "true",
         {"--prune"}},
    };
    // What a record there would hold, so that the prune takes it for one.
    sandbox_.write_file(std::string(kVictimDir) + "/hook", "before-local\n", 0600);
    sandbox_.write_file(std::string(kVictimDir) + "/handler-type", "recipient\n", 0600);
    sandbox_.write_file(std::string(kVictimDir) + "/recipient", "gone@example.com\n", 0600);
    sandbox_.write_file(std::string(kVictimDir) + "/" + name, "", 0600);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        sql(std::string("UPDATE mail SET spamfilter = '") + c.spamfilter + "' WHERE id = 1");
        const std::string host = sandbox_.host_path(c.at);
        std::error_code ec;
        fs::remove_all(host, ec);
        fs::create_directories(fs::path(host).parent_path());
        ASSERT_EQ(symlink(c.target.c_str(), host.c_str()), 0) << host;
        RunResult r = restore_and_check(c.args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_TRUE(fs::exists(sandbox_.host_path(std::string(kVictimDir) + "/" + name)));
        fs::remove(host, ec);
    }
}

// A black-list value that looks like an option reaches sievectl as the
// value of --add-to-blacklist, in the settings command and in the list
// pass alike.
TEST_F(RestoreSecurity, OptionLikeListValuesReachSievectlAsValues)
{
    sql("INSERT INTO spamfilter (id, username, preferences, reject_spam) VALUES (2, 'user1@example.com', 'true', "
        "'false');"
        "INSERT INTO spamfilter_preferences (spamfilter_id, preference, value) VALUES "
        "(2, 'blacklist_from', '--restart'), (2, 'blacklist_from', '--mailname'), (2, 'blacklist_from', '-x');");
    RunResult r = restore_and_check();
    ASSERT_EQ(r.status, 0) << describe(r);

    std::vector<std::string> values;
    for (const Command &call : sievectl_calls()) {
        for (std::size_t i = 0; i + 1 < call.size(); ++i) {
            if (call[i] == "--add-to-blacklist") {
                values.push_back(call[i + 1]);
                ++i;
            }
        }
    }
    std::sort(values.begin(), values.end());
    // Once in the settings command, once in the list pass.
    EXPECT_EQ(values, (std::vector<std::string>{"--mailname", "--mailname", "--restart", "--restart", "-x", "-x"}))
        << describe(r);
    const std::vector<Command> calls = sievectl_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Command{kSievectlPath, "restart"}), 1);
}

}  // namespace
}  // namespace kcptest
