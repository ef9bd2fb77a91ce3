// Installed versions of panel packages from the Components table.
#include "db_fixture.h"
#include "kelto/db.h"
#include "kelto/db_params.h"

#include <gmock/gmock.h>

namespace kcptest {
namespace {

// The seeded rows cover each branch: a normal version, "not_installed", an empty version, a
// version that only starts with "not_installed", NULL, a name with a quote, and one name listed
// twice.
class ComponentsTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // In SQL, '' inside a string literal is one quote, so that row's name is kcp-o'brien.
        sql("INSERT INTO Components (name, version) VALUES"
            " ('kcp-spamassassin', '3.4.6'), ('kcp-absent', 'not_installed'), ('kcp-empty', ''),"
            " ('kcp-old', 'not_installed-2.0'), ('kcp-null', NULL), ('kcp-o''brien', '1.0'),"
            " ('kcp-twice', '1.0'), ('kcp-twice', '2.0')");
    }
};

TEST_F(ComponentsTest, VersionDecidesWhetherAPackageIsInstalled)
{
    struct Case {
        const char *package;
        const char *version;
        int installed;        // is_component_installed: only exactly "not_installed" is absent
        int installed_quiet;  // component_installed_quiet: any version beginning with it
    } cases[] = {
        {"kcp-spamassassin", "3.4.6", 1, 1},
        {"kcp-absent", "not_installed", 0, 0},
        {"kcp-empty", "", 1, 1},
        {"kcp-old", "not_installed-2.0", 1, 0},
        {"kcp-o'brien", "1.0", 1, 1},  // the name is escaped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.package);
        std::string version;
        int installed = -1;
        int installed_quiet = -1;
        // All three lookups run inside the capture, so any output on stdout or stderr fails the
        // case.
        const Captured captured = capture_std_streams([&] {
            version = get_component_version(c.package);
            installed = is_component_installed(c.package);
            installed_quiet = component_installed_quiet(c.package);
        });
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(installed, c.installed);
        EXPECT_EQ(installed_quiet, c.installed_quiet);
        EXPECT_EQ(captured.err, "");
        EXPECT_EQ(captured.out, "");
    }
    EXPECT_EQ(settled_admin_sessions(), 0) << "each lookup closes its own connection";
}

TEST_F(ComponentsTest, QuietCheckSaysNoToEverythingElseWithoutAWord)
{
    // A NULL version, a duplicate, a missing name and a name containing quotes all give 0 with no
    // output. For these same packages, the version lookup ends the process instead.
    for (const char *package : {"kcp-null", "kcp-twice", "kcp-missing", "kcp-x' OR '1'='1"}) {
        SCOPED_TRACE(package);
        int installed = -1;
        const Captured captured = capture_std_streams([&] { installed = component_installed_quiet(package); });
        EXPECT_EQ(installed, 0);
        EXPECT_EQ(captured.err, "");
        EXPECT_EQ(captured.out, "");
    }
    EXPECT_EQ(settled_admin_sessions(), 0);
}

TEST_F(ComponentsTest, QuietCheckWithoutConnectionReportsOnlyTheConnectFailure)
{
    // Without the password file, the quiet check still returns 0 but prints the open failure.
    write_password_file(std::nullopt);
    int installed = -1;
    const Captured captured = capture_std_streams([&] { installed = component_installed_quiet("kcp-spamassassin"); });
    EXPECT_EQ(installed, 0);
    EXPECT_EQ(reported(captured), "Unable to open admin password file: No such file or directory\n");
}

using ComponentsDeathTest = ComponentsTest;

// Both is_component_installed and get_component_version exit with code 1 and the same message,
// since the installed check goes through the version lookup's failures.
TEST_F(ComponentsDeathTest, VersionLookupEndsTheProcessWhenThereIsNoSingleVersion)
{
    struct Case {
        const char *package;
        const char *message;
    } cases[] = {
        {"kcp-twice", "Duplicate record in Components table for package kcp-twice"},
        {"kcp-missing", "Package 'kcp-missing' is not found in Components table"},
        {"kcp-null", "NULL version for package 'kcp-null' in database"},
        // A quote in a missing name is escaped, not an SQL error.
        {"kcp-x' OR '1'='1", "Package 'kcp-x' OR '1'='1' is not found in Components table"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.package);
        // The death test's stderr is passed through without_system_errors before it is compared
        // with the expected message.
        const auto message = testing::ResultOf(without_system_errors, std::string(c.message) + "\n");
        EXPECT_EXIT((void)is_component_installed(c.package), testing::ExitedWithCode(1), message);
        EXPECT_EXIT((void)get_component_version(c.package), testing::ExitedWithCode(1), message);
    }
}

TEST_F(ComponentsDeathTest, VersionLookupEndsTheProcessWithoutConnection)
{
    // Unlike the quiet check, the version lookup adds a connect failure line after the open
    // failure and then exits with code 1.
    write_password_file(std::nullopt);
    EXPECT_EXIT((void)is_component_installed("kcp-spamassassin"), testing::ExitedWithCode(1),
                testing::ResultOf(without_system_errors,
                                  "Unable to open admin password file: No such file or directory\n"
                                  "Unable to connect to the Kelto database\n"));
}

}  // namespace
}  // namespace kcptest
