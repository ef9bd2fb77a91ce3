// lib/db/schema.sql against the statements the restore tool sends: each one
// runs as the administrator and reads what the panel would have written.
#include "db_fixture.h"
#include "kelto/db.h"

namespace kcptest {
namespace {

// Fills domains, services, mailboxes, aliases and spam records through root, then opens the admin
// connection every statement runs on.
class SchemaTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // Domain 2 has only web service, so the mail query must skip it. bert's 'TRUE' and carl's
        // NULL show that spamfilter values come back as stored. Record 1's username '*@*' is the
        // one the list statement excludes.
        sql("INSERT INTO domains (id, name) VALUES (1, 'example.com'), (2, 'web-only.org');"
            "INSERT INTO DomainServices (dom_id, type) VALUES (1, 'mail'), (1, 'web'), (2, 'web');"
            "INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES"
            " (10, 'anna', 1, 'true'), (11, 'bert', 1, 'TRUE'), (12, 'carl', 1, NULL), (13, 'dora', 2, 'true');"
            "INSERT INTO mail_aliases (mn_id, alias) VALUES (10, 'info'), (10, 'sales');"
            "INSERT INTO spamfilter (id, username, preferences, reject_spam) VALUES"
            " (1, '*@*', 'true', 'false'), (2, 'anna@example.com', 'true', 'true'),"
            " (3, 'bert@example.com', 'false', 'false');"
            "INSERT INTO spamfilter_preferences (spamfilter_id, preference, value) VALUES"
            " (2, 'required_score', '7'), (2, 'rewrite_header', 'subject [SPAM]'),"
            " (2, 'blacklist_from', 'spam@bad.example'), (2, 'whitelist_from', 'boss@example.com'),"
            " (1, 'blacklist_from', '*@everywhere.example'), (3, 'blacklist_from', 'x@y.example')");
        connection_ = admin_connection();
        ASSERT_TRUE(connection_);
    }

    // Runs the query as admin, so each check also shows that admin can read the tables.
    Lines admin_rows(const std::string &query) { return rows(query, connection_.get()); }

    kelto::DbConnection connection_;
};

// The join with WHERE s.type='mail' returns example.com once, even though it has two service rows.
TEST_F(SchemaTest, MailConfigurationStatementsReadDomainsMailboxesAndAliases)
{
    EXPECT_EQ(admin_rows("SELECT d.id, d.name FROM domains d LEFT JOIN DomainServices s ON d.id=s.dom_id "
                         "WHERE s.type='mail'"),
              (Lines{"1|example.com"}));
    EXPECT_EQ(admin_rows("SELECT id,mail_name,spamfilter FROM mail WHERE dom_id=1 ORDER BY id"),
              (Lines{"10|anna|true", "11|bert|TRUE", "12|carl|NULL"}));
    EXPECT_EQ(admin_rows("SELECT alias FROM mail_aliases WHERE mn_id=10 ORDER BY alias"), (Lines{"info", "sales"}));
}

// anna's record 2 has reject_spam 'true', which gives "delete". 'subject [SPAM]' loses its leading
// word and the space to give "[SPAM]". The list preferences lose their "_from" ending.
TEST_F(SchemaTest, SpamSettingsStatementsReadRecordsAndPreferences)
{
    EXPECT_EQ(admin_rows("SELECT id, IF(reject_spam = 'true', 'delete', 'save') FROM spamfilter "
                         "WHERE username = 'anna@example.com'"),
              (Lines{"2|delete"}));
    // The address is matched by joining the mailbox name and the domain name: anna, '@',
    // example.com.
    EXPECT_EQ(admin_rows("SELECT spamfilter FROM mail m, domains d WHERE m.dom_id = d.id AND "
                         "CONCAT(m.mail_name, '@', d.name) = 'anna@example.com'"),
              (Lines{"true"}));
    EXPECT_EQ(admin_rows("SELECT value FROM spamfilter_preferences WHERE spamfilter_id = 2 AND "
                         "preference = 'required_score' ORDER BY prefid"),
              (Lines{"7"}));
    EXPECT_EQ(admin_rows("SELECT TRIM(TRIM(LEADING 'subject' FROM value)) FROM spamfilter_preferences "
                         "WHERE spamfilter_id = 2 AND preference = 'rewrite_header' AND value LIKE 'subject%' "
                         "ORDER BY prefid"),
              (Lines{"[SPAM]"}));
    EXPECT_EQ(admin_rows("SELECT TRIM(TRAILING '_from' FROM preference), value FROM spamfilter_preferences "
                         "WHERE spamfilter_id = 2 AND preference IN ('blacklist_from', 'whitelist_from', "
                         "'unblacklist_from', 'unwhitelist_from') ORDER BY prefid"),
              (Lines{"blacklist|spam@bad.example", "whitelist|boss@example.com"}));
}

// USE INDEX(username) fails unless spamfilter has an index of that name. Record 1 is excluded by
// its '*@*' username and record 3 by its preferences 'false', so only anna's entry comes back.
TEST_F(SchemaTest, ListStatementUsesTheUsernameIndex)
{
    EXPECT_EQ(admin_rows("SELECT p.value, s.username FROM spamfilter s USE INDEX(username) INNER JOIN "
                         "spamfilter_preferences p ON s.id = p.spamfilter_id WHERE s.preferences = 'true' AND "
                         "p.preference = 'blacklist_from' AND s.username != '*@*'"),
              (Lines{"spam@bad.example|anna@example.com"}));
}

// Two Components rows with the same name must both insert, so name is not unique. A misc row
// inserted without val reads back as NULL.
TEST_F(SchemaTest, ComponentsMayHoldAPackageTwiceAndMiscValuesDefaultToNull)
{
    sql("INSERT INTO Components (name, version) VALUES ('kcp-twice', '1'), ('kcp-twice', '2');"
        "INSERT INTO misc (param) VALUES ('no_value')");
    EXPECT_EQ(admin_rows("SELECT COUNT(*) FROM Components WHERE name = 'kcp-twice'"), (Lines{"2"}));
    EXPECT_EQ(admin_rows("SELECT val FROM misc WHERE param = 'no_value'"), (Lines{"NULL"}));
}

}  // namespace
}  // namespace kcptest
