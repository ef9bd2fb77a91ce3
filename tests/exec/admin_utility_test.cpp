// The locating runners on the panel's own directories (private scratch
// trees in this sandbox): admin utilities under PRODUCT_ROOT_D, programs in
// the panel's library directory. A recording program stands in for the
// utilities; the configuration is loaded once per process, and ctest runs
// every test in a process and sandbox of its own.
#include "capture.h"
#include "journal.h"
#include "kelto/conf.h"
#include "kelto/exec_runners.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using kcptest::capture_std_streams;
using kcptest::Captured;

namespace {

namespace fs = std::filesystem;

// Runs run_admin_utility, run_admin_utilityv and run_lib_utility against symlinks to the recording
// program, and reads back the argument vectors it journals to kRecords. SetUp points
// ARGV_RECORDER_FILE at that journal, so each child run appends one entry and records() decodes
// all of them in order. With no configuration file written, admin utilities are looked up under
// /usr/local/kcp/admin/bin. Writing PRODUCT_ROOT_D to kelto::kConfFile moves that lookup. Other
// tests check that names with path parts are refused, that over-long paths are refused, and the
// text printed for failing and missing utilities.
constexpr char kRecords[] = "/tmp/argv-records";

class LocatingRunners : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(setenv("ARGV_RECORDER_FILE", kRecords, 1), 0); }

    // Puts the recording program at path under the name it is called by.
    static void install_recorder(const std::string &path)
    {
        fs::create_directories(fs::path(path).parent_path());
        // A symlink runs the recorder's binary while the located path it records is the name the
        // runner built.
        fs::create_symlink(KCP_ARGV_RECORDER, path);
    }

    static std::vector<std::vector<std::string>> records() { return kcp_standins::journal_read(kRecords); }
};

// The index sequence spreads the vector into separate variadic arguments, and the null pointer
// then marks their end.
template <std::size_t... I>
int run_admin_with(const std::vector<std::string> &args, std::index_sequence<I...>)
{
    return run_admin_utility("recorder", args[I].c_str()..., static_cast<char *>(nullptr));
}

}  // namespace

TEST_F(LocatingRunners, AdminUtilityGetsItsFullPathAndAtMost99Strings)
{
    install_recorder("/usr/local/kcp/admin/bin/recorder");
    std::vector<std::string> args;
    // 120 strings go in, more than the 99 that are kept; string 7 carries a format specifier, a
    // shell variable and quotes, to show that strings pass without expansion.
    for (int i = 1; i <= 120; ++i) {
        args.push_back("arg " + std::to_string(i) + (i == 7 ? " %s $HOME '\"" : ""));
    }
    EXPECT_EQ(run_admin_with(args, std::make_index_sequence<120>{}), 0);

    std::vector<std::string> expected = {"/usr/local/kcp/admin/bin/recorder"};
    // The expected vector is the full path, then strings 1 to 99. Strings 100 to 120 are dropped,
    // and the call still returns 0.
    expected.insert(expected.end(), args.begin(), args.begin() + 99);
    EXPECT_EQ(records(), std::vector<std::vector<std::string>>{expected});
}

TEST_F(LocatingRunners, AdminUtilityFollowsTheConfiguredProductRoot)
{
    // The root contains a space, which shows the configured value is taken whole rather than split
    // at spaces.
    kcptest::write_file(kelto::kConfFile, "PRODUCT_ROOT_D /tmp/other root\n");
    install_recorder("/tmp/other root/admin/bin/recorder");
    EXPECT_EQ(run_admin_utility("recorder", "x", static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(records(), (std::vector<std::vector<std::string>>{{"/tmp/other root/admin/bin/recorder", "x"}}));
}

TEST_F(LocatingRunners, VectorFormPassesTheCallersVectorUnchanged)
{
    install_recorder("/usr/local/kcp/admin/bin/recorder");
    // Element zero stays "sievectl": the vector form does not replace it with the located path.
    char *const argv[] = {const_cast<char *>("sievectl"), const_cast<char *>("--mailname"),
                          const_cast<char *>("a@example.com"), nullptr};
    EXPECT_EQ(run_admin_utilityv("recorder", argv), 0);
    EXPECT_EQ(records(), (std::vector<std::vector<std::string>>{{"sievectl", "--mailname", "a@example.com"}}));
}

TEST_F(LocatingRunners, NamesThatAreNotOnePathComponentAreRefused)
{
    install_recorder("/usr/local/kcp/admin/bin/recorder");
    // The extra links sit where "../recorder" or "sub/recorder" would lead, so a name that escaped
    // the bin or library directory would find a real program. kRecords staying absent shows that
    // nothing ran.
    install_recorder("/usr/local/kcp/admin/recorder");
    install_recorder("/usr/lib/kelto-9.0/sub/recorder");
    char *const argv[] = {const_cast<char *>("x"), nullptr};
    for (const char *name : {"../recorder", "sub/recorder", "/usr/local/kcp/admin/bin/recorder", "", ".", ".."}) {
        SCOPED_TRACE(name);
        const std::string message =
            "Utility name '" + std::string(name) + "' is invalid. Use only utility name without path.\n";
        int results[3] = {};
        errno = 0;
        Captured streams = capture_std_streams([&] {
            results[0] = run_admin_utility(name, static_cast<char *>(nullptr));
            results[1] = run_admin_utilityv(name, argv);
            results[2] = run_lib_utility(name, static_cast<char *>(nullptr));
        });
        EXPECT_EQ(results[0], -1);
        EXPECT_EQ(results[1], -1);
        EXPECT_EQ(results[2], -1);
        // Each of the three calls prints the refusal once to each stream, with no errno text
        // added.
        EXPECT_EQ(streams.err, message + message + message);
        EXPECT_EQ(streams.out, message + message + message);
    }
    EXPECT_FALSE(fs::exists(kRecords));
}

TEST_F(LocatingRunners, TooLongAPathIsRefusedNotCut)
{
    // The root alone is 4095 characters; with "/admin/bin/recorder" added, the path is 4114
    // characters, and the runner refuses it instead of running a cut-down path.
    const std::string root = "/tmp/" + std::string(4090, 'r');
    kcptest::write_file(kelto::kConfFile, "PRODUCT_ROOT_D " + root + "\n");
    int result = 0;
    errno = 0;
    Captured streams = capture_std_streams([&] { result = run_admin_utility("recorder", static_cast<char *>(nullptr)); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(streams.err, "Path of utility 'recorder' is too long\n");
}

TEST_F(LocatingRunners, LibUtilityRunsFromThePanelLibraryDirectory)
{
    install_recorder("/usr/lib/kelto-9.0/recorder");
    // The library runner also passes the full path as element zero.
    EXPECT_EQ(run_lib_utility("recorder", "refresh", static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(records(), (std::vector<std::vector<std::string>>{{"/usr/lib/kelto-9.0/recorder", "refresh"}}));
}

TEST_F(LocatingRunners, AFailingUtilityIsReportedWithItsFullPath)
{
    install_recorder("/usr/local/kcp/admin/bin/recorder");
    setenv("ARGV_RECORDER_STDOUT", "usage: recorder [options]\n", 1);
    setenv("ARGV_RECORDER_STDERR", "unknown option --x\n", 1);
    setenv("ARGV_RECORDER_EXIT", "2", 1);
    int result = 0;
    errno = 0;
    Captured streams =
        capture_std_streams([&] { result = run_admin_utility("recorder", "--x", static_cast<char *>(nullptr)); });
    EXPECT_EQ(result, 2);
    const std::string verdict = "/usr/local/kcp/admin/bin/recorder execution failed:\nunknown option --x\n";
    // The child's standard output is relayed to the caller's standard error ahead of the verdict,
    // and the child's standard error follows the verdict's first line on both streams.
    EXPECT_EQ(streams.err, "usage: recorder [options]\n" + verdict);
    EXPECT_EQ(streams.out, verdict);
}

TEST_F(LocatingRunners, AMissingUtilityFailsWith255)
{
    int result = 0;
    errno = 0;
    Captured streams = capture_std_streams([&] { result = run_admin_utility("absent", static_cast<char *>(nullptr)); });
    // A child whose exec fails ends with 255, and the exec error becomes the utility's reported
    // error output.
    EXPECT_EQ(result, 255);
    const std::string verdict =
        "/usr/local/kcp/admin/bin/absent execution failed:\n"
        "fork_execv: execv(\"/usr/local/kcp/admin/bin/absent\") failed: No such file or directory\n";
    EXPECT_EQ(streams.err, verdict);
    EXPECT_EQ(streams.out, verdict);
}
