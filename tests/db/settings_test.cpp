// Writing and deleting settings in misc, dom_param and Parameters.
#include "db_fixture.h"
#include "kelto/db.h"
#include "kelto/db_params.h"

#include <functional>

namespace kcptest {
namespace {

// Seeds two domains and rows in misc, dom_param and Parameters, then calls misc_param_put,
// misc_param_delete, dom_param_delete and parameters_delete and reads the tables back through
// rows(). Each call gets either the fixture's admin connection or nullptr; with nullptr the
// function opens its own connection, as the connection-failure test shows. Failure tests run every
// operation inside capture_std_streams and check both the -1 result and the printed text. The
// broken-name test also checks that a failed statement leaves the caller's connection usable, and
// that no admin session stays open once the fixture's connection is released.
class SettingsTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // Parameters holds two (7, 'alias') rows that differ only in value, one of them stored as
        // it's through the doubled quote, and id 8 also has an alias row, so a delete that reaches
        // too far shows up in the results.
        sql("INSERT INTO domains (id, name) VALUES (1, 'example.com'), (2, 'example.org');"
            "INSERT INTO misc VALUES ('keep', 'k'), ('drop', 'd');"
            "INSERT INTO dom_param VALUES (1, 'quota', '10'), (1, 'keep', 'k'), (2, 'quota', '20');"
            "INSERT INTO Parameters VALUES (7, 'alias', 'a'), (7, 'alias', 'it''s'), (7, 'other', 'o'),"
            " (8, 'alias', 'a')");
        // The tests pass connection_.get() to take the caller-supplied connection path.
        // ASSERT_TRUE ends SetUp early if no connection was obtained, and gtest then skips the
        // test body.
        connection_ = admin_connection();
        ASSERT_TRUE(connection_);
    }

    kelto::DbConnection connection_;
};

TEST_F(SettingsTest, MiscParamPutWritesTheValueAsGiven)
{
    // The value carries an apostrophe, a backslash and double quotes, and it must come back byte
    // for byte; the name, unlike the value, goes into the statement as given.
    EXPECT_EQ(misc_param_put("quoted", "it's a \\ \"test\"", connection_.get()), 0);
    // 'keep' already exists, so this checks that put replaces the row instead of adding a second
    // one, here over a self-opened connection.
    EXPECT_EQ(misc_param_put("keep", "replaced", nullptr), 0);
    // A null value is stored as SQL NULL, which rows() prints as "NULL".
    EXPECT_EQ(misc_param_put("no_value", nullptr, connection_.get()), 0);
    EXPECT_EQ(rows("SELECT param, val FROM misc ORDER BY param"),
              (Lines{"drop|d", "keep|replaced", "no_value|NULL", "quoted|it's a \\ \"test\""}));
}

TEST_F(SettingsTest, MiscParamPutTakesAValueLongerThanTheStatementBuffer)
{
    // The column is widened so that the 5000-byte value fits; the check then depends only on the
    // statement being built for a value of any length.
    sql("ALTER TABLE misc MODIFY val TEXT NULL");
    const std::string value(5000, 'x');
    EXPECT_EQ(misc_param_put("long", value.c_str(), connection_.get()), 0);
    // A LENGTH of 5000 shows the value was neither cut nor refused.
    EXPECT_EQ(sql_value("SELECT LENGTH(val) FROM misc WHERE param='long'"), std::optional<std::string>("5000"));
    // reset_data keeps the table's shape: put it back.
    sql("DELETE FROM misc WHERE param='long'; ALTER TABLE misc MODIFY val VARCHAR(255) NULL");
}

TEST_F(SettingsTest, DeletersRemoveExactlyTheNamedRows)
{
    EXPECT_EQ(misc_param_delete("drop", connection_.get()), 0);
    // Only domain 1's quota goes; "2|quota" stays, so the delete keys on both the domain id and
    // the name.
    EXPECT_EQ(dom_param_delete("1", "quota", nullptr), 0);
    // With a value, only the exact (7, alias, it's) row goes; (7, alias, a) and (8, alias, a)
    // stay.
    EXPECT_EQ(parameters_delete("7", "alias", "it's", connection_.get()), 0);
    EXPECT_EQ(rows("SELECT param FROM misc"), (Lines{"keep"}));
    EXPECT_EQ(rows("SELECT dom_id, param FROM dom_param ORDER BY dom_id, param"), (Lines{"1|keep", "2|quota"}));
    EXPECT_EQ(rows("SELECT id, parameter, value FROM Parameters ORDER BY id, parameter, value"),
              (Lines{"7|alias|a", "7|other|o", "8|alias|a"}));

    // Without a value every value of the parameter goes.
    EXPECT_EQ(parameters_delete("7", "alias", nullptr, connection_.get()), 0);
    EXPECT_EQ(rows("SELECT id, parameter, value FROM Parameters ORDER BY id, parameter, value"),
              (Lines{"7|other|o", "8|alias|a"}));
    // Nothing to delete is no failure.
    EXPECT_EQ(misc_param_delete("absent", connection_.get()), 0);
}

// Pairs a trace label with a call that takes the connection, so the same list can run once on the
// fixture's connection and once with nullptr.
struct Operation {
    const char *name;
    std::function<int(MYSQL *)> run;
};

// Each operation with a name that breaks its statement (names go in as given).
const Operation kBrokenNameOperations[] = {
    {"misc_param_put", [](MYSQL *c) { return misc_param_put("bad'name", "v", c); }},
    {"misc_param_delete", [](MYSQL *c) { return misc_param_delete("bad'name", c); }},
    {"dom_param_delete", [](MYSQL *c) { return dom_param_delete("1", "bad'name", c); }},
    {"parameters_delete", [](MYSQL *c) { return parameters_delete("7", "bad'name", "v", c); }},
    {"parameters_delete without value", [](MYSQL *c) { return parameters_delete("7", "bad'name", nullptr, c); }},
};

TEST_F(SettingsTest, FailedStatementIsReportedWithTheParameterAndServerError)
{
    // Listed in kBrokenNameOperations order; each is matched as a prefix with rfind(..., 0) == 0
    // because the server's error text goes on past these words.
    const char *expected[] = {
        "Unable to put parameter bad'name into misc: You have an error in your SQL syntax",
        "Unable to delete parameter bad'name from misc: You have an error in your SQL syntax",
        "Unable to delete parameter bad'name from dom_param: You have an error in your SQL syntax",
        "Unable to delete parameter bad'name from Parameters: You have an error in your SQL syntax",
        "Unable to delete parameter bad'name from Parameters: You have an error in your SQL syntax",
    };
    std::size_t i = 0;
    for (const Operation &operation : kBrokenNameOperations) {
        SCOPED_TRACE(operation.name);
        int result = 0;
        const Captured captured = capture_std_streams([&] { result = operation.run(connection_.get()); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(reported(captured).rfind(expected[i++], 0), 0u) << captured.err;
    }
    // DO 1 does nothing on the server; its success shows that a failed call did not close the
    // connection it was handed.
    EXPECT_EQ(mysql_query(connection_.get(), "DO 1"), 0) << "the caller's connection stays open";
    // The fixture's connection is released before counting, so zero means the operations
    // themselves left no session open.
    connection_.reset();
    EXPECT_EQ(settled_admin_sessions(), 0);
    // On their own connections the same failures leave none open.
    for (const Operation &operation : kBrokenNameOperations) {
        int result = 0;
        (void)capture_std_streams([&] { result = operation.run(nullptr); });
        EXPECT_EQ(result, -1) << operation.name;
    }
    EXPECT_EQ(settled_admin_sessions(), 0);
}

TEST_F(SettingsTest, MissingConnectionIsReportedAfterTheReason)
{
    // Removes the admin password file, so every call that must open its own connection fails
    // before any server call.
    write_password_file(std::nullopt);
    const Operation operations[] = {
        {"misc_param_put", [](MYSQL *c) { return misc_param_put("p", "v", c); }},
        {"misc_param_delete", [](MYSQL *c) { return misc_param_delete("p", c); }},
        {"dom_param_delete", [](MYSQL *c) { return dom_param_delete("1", "p", c); }},
        {"parameters_delete", [](MYSQL *c) { return parameters_delete("7", "p", "v", c); }},
    };
    // No server call happens on this path, so errno is still the one of the
    // password file and the texts are exact, "System error" lines included:
    // misc_param_put's text has no line feed of its own, the deleters' has.
    const std::string no_file = "Unable to open admin password file: No such file or directory\n"
                                "System error 2: No such file or directory\n";
    // misc_param_put ends its connect line with one line feed, while each deleter adds a second
    // one, giving the empty line.
    const std::string expected[] = {
        no_file + "Unable to connect to mysql database\nSystem error 2: No such file or directory\n",
        no_file + "Unable to connect to mysql database\n\nSystem error 2: No such file or directory\n",
        no_file + "Unable to connect to mysql database\n\nSystem error 2: No such file or directory\n",
        no_file + "Unable to connect to mysql database\n\nSystem error 2: No such file or directory\n",
    };
    std::size_t i = 0;
    for (const Operation &operation : operations) {
        SCOPED_TRACE(operation.name);
        int result = 0;
        const Captured captured = capture_std_streams([&] { result = operation.run(nullptr); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(captured.err, expected[i++]);
        // The same report goes to standard output and to standard error.
        EXPECT_EQ(captured.out, captured.err);
    }
}

}  // namespace
}  // namespace kcptest
