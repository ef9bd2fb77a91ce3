// Value lookups: the first row's column through the one process-wide value
// buffer, with or without the caller's connection.
#include "db_fixture.h"
#include "kelto/db.h"
#include "kelto/db_params.h"

#include <cstring>

namespace kcptest {
namespace {

// Adds four misc rows, one with an empty value and one with NULL, and two Parameters rows, then
// opens the admin connection the tests pass in.
class LookupTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        sql("INSERT INTO misc VALUES ('spamfilter_enabled', 'true'), ('spamfilter_max_children', '12'),"
            " ('empty_value', ''), ('null_value', NULL);"
            "INSERT INTO Parameters VALUES (7, 'color', 'blue'), (8, 'color', 'red')");
        connection_ = admin_connection();
        ASSERT_TRUE(connection_);
    }

    kelto::DbConnection connection_;
};

// Every case runs twice: on the fixture's connection, and with nullptr, where the function opens
// its own. A missing row, a NULL value, a column out of range (1 on a one-column result, or -1)
// and a statement with no result set all give the empty text, not null.
TEST_F(LookupTest, QueryValueGivesTheFirstRowsColumnOrTheEmptyText)
{
    struct Case {
        const char *query;
        int column;
        const char *value;
    } cases[] = {
        {"SELECT val FROM misc WHERE param='spamfilter_max_children'", 0, "12"},
        {"SELECT param, val FROM misc WHERE param LIKE 'spamfilter%' ORDER BY param DESC", 1, "12"},
        {"SELECT param, val FROM misc ORDER BY param", 0, "empty_value"},
        {"SELECT val FROM misc WHERE param='no_such_param'", 0, ""},
        {"SELECT val FROM misc WHERE param='null_value'", 0, ""},
        {"SELECT val FROM misc WHERE param='spamfilter_enabled'", 1, ""},   // no such column
        {"SELECT val FROM misc WHERE param='spamfilter_enabled'", -1, ""},  // no such column
        {"DO 1", 0, ""},                                                    // no result set
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // The cast gives both elements of the initializer list the same type.
        for (MYSQL *conn : {connection_.get(), static_cast<MYSQL *>(nullptr)}) {
            const char *value = db_query_value(c.query, conn, c.column);
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.value) << (conn != nullptr ? "given connection" : "own connection");
        }
    }
}

// The value buffer has kDbValueBufferSize bytes, so 5000 characters are cut to one less than that
// plus the terminator, which the test name gives as 4095.
TEST_F(LookupTest, LongValueIsCutTo4095Characters)
{
    const char *value = db_query_first_value("SELECT REPEAT('v', 5000)", connection_.get());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), std::string(kDbValueBufferSize - 1, 'v'));
}

// A parameter with no row gives "" rather than null, so callers can compare the result directly.
// Passing nullptr as the connection works as well.
TEST_F(LookupTest, MiscParamGetOfAMissingRowIsTheEmptyTextNotNull)
{
    const char *value = misc_param_get("spamfilter_use_mailuser_prefs", connection_.get());
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    EXPECT_STREQ(misc_param_get("spamfilter_enabled", connection_.get()), "true");
    EXPECT_STREQ(misc_param_get("spamfilter_max_children", nullptr), "12");
}

TEST_F(LookupTest, LookupValueSelectsTheValueColumnByKey)
{
    EXPECT_STREQ(db_lookup_value("color", "Parameters", "parameter", "value", connection_.get()), "blue");
    EXPECT_STREQ(db_lookup_value("red", "Parameters", "value", "id", connection_.get()), "8");
}

// Every lookup returns the same pointer into one buffer, so the next lookup, even one with an
// empty result, replaces the earlier value. A caller must copy a value it wants to keep.
TEST_F(LookupTest, EveryLookupOverwritesTheOneValueBuffer)
{
    const char *first = misc_param_get("spamfilter_enabled", connection_.get());
    ASSERT_STREQ(first, "true");
    const char *second = misc_param_get("spamfilter_max_children", connection_.get());
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "12");
    // An empty result overwrites it too.
    EXPECT_STREQ(misc_param_get("no_such_param", connection_.get()), "");
    EXPECT_STREQ(first, "");
}

// A failing query gives nullptr and one report naming the query and the server's error, on both
// streams. The caller's connection stays open.
TEST_F(LookupTest, FailedQueryIsReportedAndGivesNull)
{
    const char *value = "unchanged";
    const Captured captured =
        capture_std_streams([&] { value = db_query_first_value("SELECT val FROM no_such_table", connection_.get()); });
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(reported(captured),
              "Unable to query parameter by query SELECT val FROM no_such_table: "
              "Table 'kcp.no_such_table' doesn't exist\n");
    // The caller's connection is still open and usable.
    EXPECT_EQ(mysql_query(connection_.get(), "DO 1"), 0);
}

// With the password file gone, the own-connection path fails before any server call, so errno
// stays ENOENT from the open and each print_error adds that same System error line. The raw
// streams are compared here, without stripping.
TEST_F(LookupTest, MissingConnectionIsReportedAfterTheReasonAndGivesNull)
{
    write_password_file(std::nullopt);
    const char *value = "unchanged";
    const Captured captured = capture_std_streams([&] { value = misc_param_get("spamfilter_enabled", nullptr); });
    EXPECT_EQ(value, nullptr);
    // No server call on this path: errno is still the password file's.
    EXPECT_EQ(captured.err, "Unable to open admin password file: No such file or directory\n"
                            "System error 2: No such file or directory\n"
                            "Unable to connect to the mysql database\n"
                            "\nSystem error 2: No such file or directory\n");
    EXPECT_EQ(captured.out, captured.err);
}

// After the fixture's connection is closed, three rounds of good and failing lookups on their own
// connections must leave no admin session behind.
TEST_F(LookupTest, OwnConnectionsAreClosedAndGivenOnesLeftOpen)
{
    connection_.reset();
    ASSERT_EQ(settled_admin_sessions(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(misc_param_get("spamfilter_enabled", nullptr), "true");
        EXPECT_EQ(db_query_first_value("SELECT val FROM no_such_table", nullptr), nullptr);
    }
    EXPECT_EQ(settled_admin_sessions(), 0);
}

}  // namespace
}  // namespace kcptest
