// Connecting with the administrator account: the password file, the
// failure texts, and the character set chosen from the panel's setting.
#include "db_fixture.h"
#include "kelto/db.h"

#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace kcptest {
namespace {

// A password the test server never has, so connecting with it is refused;
// ReportedFailureNeverShowsThePassword also searches the captured streams for it.
constexpr char kWrongPassword[] = "Wr0ng-Passw0rd-7315";

// Lets a case change the administrator's password on the server, so the server expects exactly the
// text the password file should yield.
class DbConnectTest : public DbTest {
protected:
    // The password is made into an SQL literal by quoted, and the server's QUOTE turns that back
    // into a literal of its own making, which ALTER USER then receives.
    void set_admin_password(const std::string &password)
    {
        // value() throws std::bad_optional_access if the query gives NULL or no row.
        const std::string escaped = sql_value("SELECT QUOTE(" + quoted(password) + ")").value();
        sql("ALTER USER 'admin'@'localhost' IDENTIFIED BY " + escaped);
    }
    // Builds a single-quoted SQL literal: a quote or backslash gets a backslash before it, a
    // carriage return becomes the two characters \r, and every other byte is copied. Example: it's
    // followed by a carriage return becomes 'it\'s\r'.
    static std::string quoted(const std::string &text)
    {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\') {
                out += '\\';
            }
            // Only the carriage return is spelled as an escape; a line feed or other control byte
            // goes into the statement raw.
            out += c == '\r' ? std::string("\\r") : std::string(1, c);
        }
        return out + "'";
    }
};

// Only the first line of the file is the password; if the second line were read too, the login
// would fail.
TEST_F(DbConnectTest, OpensDatabaseKcpAsAdminWithForeignKeyChecksOff)
{
    write_password_file(db_server().password() + "\nsecond line is not read\n");
    // error starts empty and must still be empty after a successful connect.
    char error[256] = "";
    kelto::DbConnection connection = db_connect(error, sizeof error);
    ASSERT_TRUE(connection) << error;
    EXPECT_STREQ(error, "");
    EXPECT_EQ(rows("SELECT CURRENT_USER()", connection.get()), Lines{"admin@localhost"});
    EXPECT_EQ(rows("SELECT DATABASE()", connection.get()), Lines{"kcp"});
    EXPECT_EQ(rows("SELECT @@foreign_key_checks", connection.get()), Lines{"0"});
}

// Each case sets the server password to what the file's first line should give, so the connection
// succeeds only if db_connect reads exactly that text.
TEST_F(DbConnectTest, PasswordIsTheFirstLineUpTo99CharactersWithOnlyTheLineFeedRemoved)
{
    // 99 characters is the longest password kept; the fourth case appends more text to show the
    // rest is dropped.
    const std::string long_password(99, 'p');
    struct Case {
        const char *what;
        std::string server_password;
        std::string file;
    } cases[] = {
        {"carriage return before the line feed stays", "crlf-pass\r", "crlf-pass\r\n"},
        {"blanks stay", " spaced pass ", " spaced pass \n"},
        {"no line feed at the end", "no-newline", "no-newline"},
        {"a longer line gives its first 99 characters", long_password, long_password + "and-the-rest\n"},
    };
    // Every case resets both the server password and the file, so the order of the cases does not
    // matter.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_admin_password(c.server_password);
        write_password_file(c.file);
        char error[256] = "";
        kelto::DbConnection connection = db_connect(error, sizeof error);
        EXPECT_TRUE(connection) << error;
    }
}

// Each prepare step breaks the setup in one way, and the expected text is what db_connect leaves
// in error. The empty file reads zero bytes without an error, so its message carries errno 0's
// text "Success".
TEST_F(DbConnectTest, FailuresLeaveTheirTextAndNoConnection)
{
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::string text;
    } cases[] = {
        {"missing password file", [] { write_password_file(std::nullopt); },
         "Unable to open admin password file: No such file or directory"},
        {"empty password file", [] { write_password_file(""); }, "Unable to read admin password file: Success"},
        {"password file is a directory",
         [] {
             // The file is removed first, because mkdir fails if anything already has that name.
             write_password_file(std::nullopt);
             // With a directory in its place, opening succeeds but reading fails with "Is a
             // directory".
             ASSERT_EQ(mkdir(kelto::kAdminPasswordFile, 0700), 0);
         },
         "Unable to read admin password file: Is a directory"},
        {"wrong password", [] { write_password_file(std::string(kWrongPassword) + "\n"); },
         "Unable to connect to Kelto Database: Access denied for user 'admin'@'localhost' (using password: YES)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // 4097 bytes is enough room for every expected message, so the comparison sees the whole
        // text.
        char error[4097] = "";
        kelto::DbConnection connection = db_connect(error, sizeof error);
        EXPECT_FALSE(connection);
        EXPECT_EQ(std::string(error), c.text);
        (void)rmdir(kelto::kAdminPasswordFile);  // the directory case
    }
}

// The 16-byte buffer holds the 15 characters "Unable to open " and the terminator. Filling it with
// 'X' first shows that db_connect writes the terminator itself.
TEST_F(DbConnectTest, ErrorTextIsCutToTheCallersBuffer)
{
    write_password_file(std::nullopt);
    char error[16];
    std::memset(error, 'X', sizeof error);
    EXPECT_FALSE(db_connect(error, sizeof error));
    EXPECT_STREQ(error, "Unable to open ");
}

// The failure report must name the access error, appear on both streams, never contain the
// password, and add nothing to the recorded log.
TEST_F(DbConnectTest, ReportedFailureNeverShowsThePassword)
{
    write_password_file(std::string(kWrongPassword) + "\n");
    LogRecorder log;
    kelto::DbConnection connection;
    // db_connect_or_report prints its failure with print_error, and reported checks that both
    // streams got the same text.
    const Captured captured = capture_std_streams([&] { connection = db_connect_or_report(); });
    EXPECT_FALSE(connection);
    EXPECT_EQ(reported(captured),
              "Unable to connect to Kelto Database: Access denied for user 'admin'@'localhost' (using password: YES)\n");
    EXPECT_EQ(captured.err.find(kWrongPassword), std::string::npos);
    EXPECT_EQ(captured.out.find(kWrongPassword), std::string::npos);
    EXPECT_TRUE(log.lines().empty());
}

// The fixture's correct password file is in place, so success prints nothing on either stream.
TEST_F(DbConnectTest, ReportsNothingWhenItConnects)
{
    kelto::DbConnection connection;
    const Captured captured = capture_std_streams([&] { connection = db_connect_or_report(); });
    EXPECT_TRUE(connection);
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(captured.out, "");
}

// Only a version text beginning with "3." or "4.0." counts as lacking SET NAMES. "4.0" without a
// dot, "4.01.1", "30.1.0", "3" and the empty text do not, so a bare leading digit is not enough.
TEST(DbVersionTest, OnlyServersBefore41KeepTheirCharacterSet)
{
    struct Case {
        const char *version;
        bool lacks_set_names;
    } cases[] = {
        {"3.23.58", true}, {"3.", true},          {"4.0.27", true},     {"4.0.", true},
        {"4.1.22", false}, {"4.0", false},        {"4.01.1", false},    {"5.0.95", false},
        {"5.7.44", false}, {"30.1.0", false},     {"3", false},         {"", false},
        {"10.11.6-MariaDB-0+deb12u1", false},     {"8.0.36", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(db_version_lacks_set_names(c.version), c.lacks_set_names) << '"' << c.version << '"';
    }
}

// The misc row mysql41_compatible picks the session character set. No row, NULL, the empty text or
// exactly lowercase "false" give binary and mode 0. Any other text, even "FALSE", gives utf8mb3
// and mode 1.
TEST_F(DbConnectTest, PanelSettingMysql41CompatibleChoosesTheCharacterSet)
{
    struct Case {
        const char *what;
        const char *insert;  // nullptr: no row
        const char *charset;
        int mode;
    } cases[] = {
        {"no row", nullptr, "binary", 0},
        {"NULL", "INSERT INTO misc VALUES ('mysql41_compatible', NULL)", "binary", 0},
        {"empty", "INSERT INTO misc VALUES ('mysql41_compatible', '')", "binary", 0},
        {"false", "INSERT INTO misc VALUES ('mysql41_compatible', 'false')", "binary", 0},
        {"true", "INSERT INTO misc VALUES ('mysql41_compatible', 'true')", "utf8mb3", 1},
        {"other text", "INSERT INTO misc VALUES ('mysql41_compatible', 'yes')", "utf8mb3", 1},
        {"false in capitals is other text", "INSERT INTO misc VALUES ('mysql41_compatible', 'FALSE')", "utf8mb3",
         1},
    };
    // Alternate between the two results, so that each case has to set the mode.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears misc, so each case starts with no row before inserting its own.
        sql("DELETE FROM misc");
        if (c.insert != nullptr) {
            sql(c.insert);
        }
        char error[256] = "";
        kelto::DbConnection connection = db_connect(error, sizeof error);
        ASSERT_TRUE(connection) << error;
        EXPECT_STREQ(error, "");
        EXPECT_EQ(rows("SELECT @@character_set_client", connection.get()), Lines{c.charset});
        EXPECT_EQ(rows("SELECT @@character_set_results", connection.get()), Lines{c.charset});
        // db_utf8_mode gives the mode the last successful db_connect chose.
        EXPECT_EQ(db_utf8_mode(), c.mode);

        // The next connection overwrites the mode.
        sql("REPLACE INTO misc VALUES ('mysql41_compatible', '" + std::string(c.mode == 1 ? "false" : "true") + "')");
        // The flipped setting makes this temporary connection choose the opposite mode, so a mode
        // left over from an earlier case cannot pass.
        EXPECT_TRUE(db_connect(error, sizeof error));
        EXPECT_EQ(db_utf8_mode(), 1 - c.mode);
    }
}

// Puts a table out of the way for one test and back afterwards.
class HiddenTable {
public:
    // The destructor renames the table back, so it returns even when an ASSERT leaves the test
    // early.
    explicit HiddenTable(std::string name) : name_(std::move(name))
    {
        db_server().execute("RENAME TABLE " + name_ + " TO " + name_ + "_hidden");
    }
    ~HiddenTable() { db_server().execute("RENAME TABLE " + name_ + "_hidden TO " + name_); }

private:
    std::string name_;
};

// The first connect, with the setting true, fixes mode 1. With misc hidden, the setting's query
// fails, and the test expects the server's error text, an unchanged mode, and no admin session
// left open.
TEST_F(DbConnectTest, FailingSetUpStepClosesTheConnectionAndKeepsTheMode)
{
    sql("INSERT INTO misc VALUES ('mysql41_compatible', 'true')");
    char error[256] = "";
    ASSERT_TRUE(db_connect(error, sizeof error));
    ASSERT_EQ(db_utf8_mode(), 1);

    HiddenTable hidden("misc");
    kelto::DbConnection connection = db_connect(error, sizeof error);
    EXPECT_FALSE(connection);
    EXPECT_STREQ(error, "DB error (mysql41 compatible query) 1146: Table 'kcp.misc' doesn't exist");
    EXPECT_EQ(db_utf8_mode(), 1);
    // settled_admin_sessions waits for the server to drop closed sessions, so 0 means the failed
    // connection was closed and not kept open.
    EXPECT_EQ(settled_admin_sessions(), 0);
}

// db_utf8_mode in a process where no connection has been made yet: a
// separate program, since the mode of this one is set for good.
class Utf8ModeProbe : public DbTest {
protected:
    // status is the probe's exit code, or -1 if it could not be spawned or did not exit normally.
    struct Output {
        int status;
        Captured streams;
    };
    // Runs the probe with calls as its only argument and an environment holding only
    // MYSQL_UNIX_PORT, so the child's client library uses the given socket. Both of the child's
    // output streams are captured.
    static Output run_probe(const std::string &socket, const char *calls)
    {
        std::vector<std::string> env_strings = {"MYSQL_UNIX_PORT=" + socket};
        std::vector<char *> envp;
        for (auto &entry : env_strings) {
            // envp points into the strings of env_strings, which must stay alive until the spawn.
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = KCP_DB_UTF8_PROBE;
        std::string count = calls;
        // argv likewise points into program and count, which live until run_probe returns.
        char *argv[] = {program.data(), count.data(), nullptr};
        Output output{-1, {}};
        output.streams = capture_std_streams([&] {
            pid_t pid;
            // If the spawn fails, status stays -1 and the caller's ASSERT on 0 fails.
            if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) {
                return;
            }
            int status = 0;
            // A child ended by a signal also leaves -1.
            if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
                output.status = WEXITSTATUS(status);
            }
        });
        return output;
    }
};

// With no server at that socket, each of the two calls prints the connection report and returns
// -1, which the probe prints as "mode -1".
TEST_F(Utf8ModeProbe, UnreachableServerIsReportedOnEveryCallAndGivesMinusOne)
{
    const Output output = run_probe("/tmp/no-such-server.sock", "2");
    ASSERT_EQ(output.status, 0) << output.streams.err;
    const std::string report = "Unable to connect to Kelto Database: Can't connect to local server through socket "
                               "'/tmp/no-such-server.sock' (2)\n";
    // Standard error holds only the two reports; standard output has each report followed by the
    // probe's own line.
    EXPECT_EQ(without_system_errors(output.streams.err), report + report);
    EXPECT_EQ(without_system_errors(output.streams.out), report + "mode -1\n" + report + "mode -1\n");
}

// The first call connects and reads the setting true, giving mode 1. The second call gives 1 as
// well, and nothing reaches standard error.
TEST_F(Utf8ModeProbe, FirstCallConnectsAndLaterCallsKeepTheMode)
{
    sql("INSERT INTO misc VALUES ('mysql41_compatible', 'true')");
    const Output output = run_probe(db_server().socket(), "2");
    ASSERT_EQ(output.status, 0) << output.streams.err;
    EXPECT_EQ(output.streams.err, "");
    EXPECT_EQ(output.streams.out, "mode 1\nmode 1\n");
}

}  // namespace
}  // namespace kcptest
