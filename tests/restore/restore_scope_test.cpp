// Scoped restores: --domain NAME and --mailbox ADDRESS restore only what
// they name (settings, list entries, .qmail files, handlers), refuse names
// the panel database does not hold before changing anything, keep --prune
// inside the scope, and cost what the scope costs, not what the server
// holds.
#include "restore_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kcptest {
namespace {

namespace fs = std::filesystem;

const char kPanel[] = R"SQL(
INSERT INTO domains (id, name) VALUES (1, 'example.com'), (2, 'Other.org'), (3, 'nomail.net'), (4, 'ex_mple.com');
INSERT INTO DomainServices (dom_id, type) VALUES (1, 'mail'), (2, 'mail'), (3, 'web'), (4, 'mail');
INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES
  (1, 'user1', 1, 'true'), (2, 'user2', 1, 'false'), (3, 'Boss', 2, 'true'), (4, 'web', 3, 'true'),
  (5, 'under', 4, 'true');
INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'info'), (3, 'chief');
INSERT INTO misc (param, val) VALUES ('spamfilter_enabled', 'true');
INSERT INTO Components (name, version) VALUES ('kcp-spamassassin', '4.0.1');
INSERT INTO spamfilter (id, username, preferences, reject_spam) VALUES
  (1, '*@*', 'true', 'false'), (2, 'user1@example.com', 'true', 'true'), (3, 'Boss@Other.org', 'true', 'false');
INSERT INTO spamfilter_preferences (spamfilter_id, preference, value) VALUES
  (2, 'whitelist_from', 'friend@y.test'), (3, 'blacklist_from', 'pest@z.test'), (3, 'required_score', '4');
)SQL";

constexpr char kInfo[] = "/usr/local/kcp/handlers/info";

std::string describe(const RunResult &r)
{
    return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// The recipients that have a spam handler.
std::vector<std::string> recipients(const std::map<std::string, SpamHandler> &handlers)
{
    std::vector<std::string> names;
    for (const auto &[recipient, handler] : handlers) {
        names.push_back(recipient);
    }
    return names;
}

// The words after the program of each sievectl call that names a mailbox
// (its settings and its list entries), as "mailname: option".
std::vector<std::string> mailbox_calls(const std::vector<Command> &calls)
{
    std::vector<std::string> seen;
    for (const Command &call : calls) {
        auto name = std::find(call.begin(), call.end(), "--mailname");
        if (name != call.end() && name + 1 != call.end() && *(name + 1) != "*@*") {
            seen.push_back(*(name + 1) + ": " + call.at(1));
        }
    }
    std::sort(seen.begin(), seen.end());
    return seen;
}

class RestoreScope : public RestoreTest {
protected:
    void SetUp() override
    {
        RestoreTest::SetUp();
        sql(kPanel);
        for (const char *mailbox : {"example.com/user1", "example.com/user2", "Other.org/Boss", "ex_mple.com/under"}) {
            sandbox_.write_file(std::string("/var/qmail/mailnames/") + mailbox + "/.qmail",
                                "| /usr/bin/kcp-spamc\n./Maildir/\n", 0600);
        }
    }

    bool qmail_cleaned(const std::string &mailbox) const
    {
        return sandbox_.read_file("/var/qmail/mailnames/" + mailbox + "/.qmail") == "./Maildir/\n";
    }

    // Every path under the private trees with its content, to show that a
    // refused run changed nothing.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> state;
        for (const char *tree : {"/usr/local/kcp/handlers", "/var/qmail"}) {
            const fs::path root = sandbox_.host_path(tree);
            for (const auto &entry : fs::recursive_directory_iterator(root)) {
                std::string what;
                if (entry.is_regular_file() && !entry.is_symlink()) {
                    std::ifstream in(entry.path(), std::ios::binary);
                    std::ostringstream data;
                    data << in.rdbuf();
                    what = data.str();
                }
                state[entry.path().string()] = what;
            }
        }
        return state;
    }

    std::size_t starts() const { return sievectl_calls().size() + hooksync_calls(); }

    // Rows the database server has read so far, summed over its handler
    // counters: what a statement that scans a table makes grow with it.
    std::size_t rows_read() const
    {
        std::size_t total = 0;
        for (const MariadbServer::Row &row : db().execute("SHOW GLOBAL STATUS LIKE 'Handler_read%'")) {
            total += std::stoull(row.at(1).value_or("0"));
        }
        return total;
    }
};

TEST_F(RestoreScope, DomainScopeRestoresOnlyThatDomain)
{
    // The domain's name in another letter case names it all the same.
    RunResult r = restore({"--domain", "EXAMPLE.com", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(recipients(spam_handlers()),
              (std::vector<std::string>{"info@example.com", "user1@example.com", "user2@example.com"}));
    EXPECT_TRUE(qmail_cleaned("example.com/user1"));
    EXPECT_TRUE(qmail_cleaned("example.com/user2"));
    EXPECT_FALSE(qmail_cleaned("Other.org/Boss"));
    EXPECT_FALSE(qmail_cleaned("ex_mple.com/under"));
    // The server-wide settings run as in a full run; the other domain's
    // settings and list entries do not.
    const std::vector<Command> calls = sievectl_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(std::find(calls.front().begin(), calls.front().end(), "--enable-server-configs"), calls.front().end());
    for (const std::string &call : mailbox_calls(calls)) {
        EXPECT_EQ(call.rfind("user1@example.com: ", 0), 0u) << call;
    }
    EXPECT_NE(mailbox_calls(calls).size(), 0u);
}

TEST_F(RestoreScope, MailboxScopeRestoresTheMailboxAndItsAliases)
{
    RunResult r = restore({"--mailbox", "boss@other.ORG"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // Whatever the command line's case; the registry stores recipients in
    // lower case.
    EXPECT_EQ(recipients(spam_handlers()), (std::vector<std::string>{"boss@other.org", "chief@other.org"}))
        << describe(r);
    EXPECT_TRUE(qmail_cleaned("Other.org/Boss"));
    EXPECT_FALSE(qmail_cleaned("example.com/user1"));
    const std::vector<std::string> calls = mailbox_calls(sievectl_calls());
    ASSERT_FALSE(calls.empty());
    for (const std::string &call : calls) {
        EXPECT_EQ(call.rfind("Boss@Other.org: ", 0), 0u) << call;
    }
    // The restart still ends the run.
    EXPECT_EQ(sievectl_calls().back(), (Command{kSievectl, "restart"}));
}

TEST_F(RestoreScope, ScopesCombineAndNameEachMailboxOnce)
{
    RunResult r = restore({"--mailbox", "user1@example.com", "--domain", "Other.org", "--mailbox",
                           "USER1@example.com", "--mailbox", "Boss@Other.org", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(recipients(spam_handlers()), (std::vector<std::string>{"boss@other.org", "chief@other.org",
                                                                     "info@example.com", "user1@example.com"}));
    r = restore({"--verbose", "--domain", "other.org", "--mailbox", "boss@other.org", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.err.find("summary: domains 1, mailboxes 1, aliases 1, handlers created 0"), std::string::npos)
        << r.err;
}

TEST_F(RestoreScope, UnknownNamesRefuseTheWholeRunBeforeAnyChange)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {{"--domain", "nowhere.test"}, {"No mail domain nowhere.test in the panel database"}},
        // One unknown name among known ones refuses them all; each is named.
        {{"--domain", "example.com", "--domain", "gone.test", "--mailbox", "nobody@example.com"},
         {"No mail domain gone.test in the panel database", "No mailbox nobody@example.com in the panel database"}},
        // A domain without mail service is no mail domain.
        {{"--domain", "nomail.net"}, {"No mail domain nomail.net in the panel database"}},
        {{"--mailbox", "web@nomail.net"}, {"No mailbox web@nomail.net in the panel database"}},
        // "_" and "%" are no patterns, and a trailing blank is no match.
        {{"--domain", "ex%.com"}, {"No mail domain ex%.com in the panel database"}},
        {{"--domain", "exampl_.com"}, {"No mail domain exampl_.com in the panel database"}},
        {{"--domain", "example.com "}, {"No mail domain example.com  in the panel database"}},
        {{"--mailbox", "user_@example.com"}, {"No mailbox user_@example.com in the panel database"}},
        // An address without both parts names no mailbox.
        {{"--mailbox", "user1"}, {"No mailbox user1 in the panel database"}},
        {{"--mailbox", "@example.com"}, {"No mailbox @example.com in the panel database"}},
        {{"--mailbox", "user1@"}, {"No mailbox user1@ in the panel database"}},
    };
    ASSERT_EQ(restore({"--help"}).status, 0);  // puts the stand-ins in place
    const std::map<std::string, std::string> before = snapshot();
    for (const Case &c : cases) {
        for (bool dry_run : {false, true}) {
            std::vector<std::string> args = c.args;
            if (dry_run) {
                args.push_back("--dry-run");
            }
            SCOPED_TRACE(testing::PrintToString(args));
            RunResult r = restore(args);
            EXPECT_EQ(r.status, 255) << describe(r);
            for (const std::string &report : c.reports) {
                EXPECT_NE(r.err.find(report + "\n"), std::string::npos) << describe(r);
            }
            EXPECT_EQ(r.out, "") << "a refused run plans nothing";
            EXPECT_TRUE(sievectl_calls().empty());
            EXPECT_EQ(hooksync_calls(), 0u);
            EXPECT_TRUE(snapshot() == before) << "a refused run changed files";
        }
    }
    // The pattern's look-alike domain is there and is found by its name.
    EXPECT_EQ(restore({"--domain", "ex_mple.com", "--no-restart-service"}).status, 0);
    EXPECT_EQ(recipients(spam_handlers()), (std::vector<std::string>{"under@ex_mple.com"}));
}

TEST_F(RestoreScope, PruneStaysInsideTheScope)
{
    ASSERT_EQ(restore({"--no-restart-service"}).status, 0);
    const std::map<std::string, SpamHandler> all = spam_handlers();
    sql("DELETE FROM mail_aliases WHERE alias IN ('info', 'chief')");

    RunResult r = restore({"--prune", "--domain", "example.com", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::map<std::string, SpamHandler> left = spam_handlers();
    EXPECT_EQ(left.count("info@example.com"), 0u) << "gone from the named domain: pruned";
    EXPECT_EQ(left.count("chief@other.org"), 1u) << "another domain's handler is not the scope's to judge";

    // A mailbox scope prunes nothing but what it names: the mailbox's
    // removed alias cannot be told from another mailbox's.
    r = restore({"--prune", "--mailbox", "Boss@Other.org", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(spam_handlers().count("chief@other.org"), 1u);

    r = restore({"--prune", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(spam_handlers().count("chief@other.org"), 0u);
    EXPECT_EQ(spam_handlers().at("boss@other.org"), all.at("boss@other.org"));
}

TEST_F(RestoreScope, DryRunWithAScopePlansOnlyTheScope)
{
    RunResult r = restore({"--dry-run", "--mailbox", "user2@example.com", "--no-restart-service"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("user2@example.com"), std::string::npos) << r.out;
    for (const char *other : {"user1@", "Boss@", "under@", "info@"}) {
        EXPECT_EQ(r.out.find(other), std::string::npos) << other << "\n" << r.out;
    }
    EXPECT_TRUE(sievectl_calls().empty());
    EXPECT_TRUE(sandbox_.list_dir(kInfo).empty());
}

// A --mailbox run costs the same starts on a server of five mailboxes as
// on one of hundreds more, and what the database server reads does not
// grow from one bigger server to the next (the optimizer may choose
// another plan once tables are no longer tiny; a scan would grow with
// every mailbox added).
TEST_F(RestoreScope, AMailboxRunCostsTheSameOnABiggerServer)
{
    const std::vector<std::string> scoped = {"--mailbox", "Boss@Other.org", "--no-restart-service"};
    ASSERT_EQ(restore({"--no-restart-service"}).status, 0);

    const auto measure = [&] {
        const std::size_t starts_before = starts();
        const std::size_t rows_before = rows_read();
        RunResult r = restore(scoped);
        EXPECT_EQ(r.status, 0) << describe(r);
        return std::make_pair(starts() - starts_before, rows_read() - rows_before);
    };
    int next_domain = 100;
    const auto grow = [&](int mailboxes) {
        const int first = next_domain;
        std::ostringstream sql;
        sql << "INSERT INTO domains (id, name) VALUES ";
        for (int d = 0; d < 10; ++d) {
            sql << (d ? "," : "") << "(" << next_domain << ", 'bulk" << next_domain << ".test')";
            ++next_domain;
        }
        sql << "; INSERT INTO DomainServices (dom_id, type) SELECT id, 'mail' FROM domains WHERE id >= " << first
            << "; INSERT INTO mail (mail_name, dom_id, spamfilter) VALUES ";
        for (int m = 0; m < mailboxes; ++m) {
            sql << (m ? "," : "") << "('m" << m << "', " << first + m % 10 << ", 'true')";
        }
        sql << "; INSERT INTO spamfilter (username, preferences) SELECT CONCAT(m.mail_name, '@', d.name), 'true'"
            << " FROM mail m JOIN domains d ON m.dom_id = d.id WHERE d.id >= " << first
            << "; INSERT INTO spamfilter_preferences (spamfilter_id, preference, value)"
            << " SELECT s.id, 'whitelist_from', 'x@y.test' FROM spamfilter s WHERE s.username LIKE '%@bulk%'"
            << " AND s.id NOT IN (SELECT spamfilter_id FROM spamfilter_preferences)";
        sql << "; ANALYZE TABLE domains, DomainServices, mail, mail_aliases, spamfilter, spamfilter_preferences";
        (void)db().execute(sql.str());
    };

    const auto small = measure();
    grow(300);
    const auto big = measure();
    grow(300);
    const auto bigger = measure();
    EXPECT_EQ(big.first, small.first) << "child starts";
    EXPECT_EQ(bigger.first, small.first) << "child starts";
    EXPECT_EQ(bigger.second, big.second) << "rows read by the database server";
}

}  // namespace
}  // namespace kcptest
