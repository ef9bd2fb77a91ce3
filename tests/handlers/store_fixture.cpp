/*
 * Helpers for the handler store tests. Snapshot functions turn a directory tree into sorted text
 * lines, so a test can compare a whole store at once. StoreTest stops unless the sandbox variable
 * is set. It then empties the store around every test, keeping hooks and spool, and makes the
 * record table and the spam program again when they are missing. install_hooksync puts a copy of
 * the argv recorder at the utility's path and steers it through environment variables.
 * hooksync_calls reads back what the copy recorded. empty_store removes the copy and its journal
 * and unsets those variables, so each test begins with no utility and no recorded runs.
 */
#include "store_fixture.h"

#include "journal.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace kcptest {

namespace {

// What the store holds besides the registry's own entries.
bool belongs_to_installation(const fs::path &entry)
{
    // Only the last path component is compared, so "hooks" matches both a full entry path from
    // empty_store and the bare first word that store_snapshot passes.
    const std::string name = entry.filename().string();
    return name == "hooks" || name == "spool";
}

std::string describe(const fs::path &path, const std::string &relative)
{
    // lstat describes a symbolic link as the link itself, with its target text and no mode. For
    // example, a regular file info/N/hook with mode 0644 that holds before-local becomes
    // "info/N/hook f 0644 [before-local]".
    const struct stat info = lstat_of(path.string());
    char mode[8];
    // The 07777 mask drops the file-type bits and keeps the permission, setuid, setgid and sticky
    // bits, so a directory prints as "0755".
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string line = relative + " ";
    if (S_ISLNK(info.st_mode)) {
        return line + "l " + fs::read_symlink(path).string();
    }
    line += std::string(S_ISDIR(info.st_mode) ? "d " : "f ") + mode;
    if (S_ISREG(info.st_mode)) {
        line += " [" + read_file(path.string()) + "]";
    }
    return line;
}

}  // namespace

std::vector<std::string> tree_snapshot(const std::string &root)
{
    std::vector<std::string> lines;
    std::error_code error;
    // A missing root or an iteration error ends the loop without throwing, which gives an empty or
    // partial list.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        lines.push_back(describe(it->path(), it->path().lexically_relative(root).string()));
    }
    // Sorting makes the result independent of the order in which the directory yields its entries.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> store_snapshot()
{
    std::vector<std::string> lines = tree_snapshot(kStore);
    std::erase_if(lines, [](const std::string &line) {
        // The text before the first slash or space is the top-level entry: "hooks" from
        // "hooks/spam f 0755 [...]", or "spool" from "spool d 0755".
        const std::string top = line.substr(0, line.find_first_of("/ "));
        return belongs_to_installation(top);
    });
    return lines;
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void StoreTest::empty_store()
{
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(kStore, error)) {
        if (!belongs_to_installation(entry.path())) {
            // Everything else goes, the record table included, which is why SetUp's mkdir of kInfo
            // can expect 0.
            fs::remove_all(entry.path());
        }
    }
    // With the double and its journal gone, a test sees no utility and zero runs until it calls
    // install_hooksync.
    fs::remove(kHooksync);
    fs::remove(kHooksyncCalls);
    // Otherwise an exit status or stderr text set for an earlier test's double would reach the
    // next double.
    for (const char *variable : {"ARGV_RECORDER_FILE", "ARGV_RECORDER_EXIT", "ARGV_RECORDER_STDERR"}) {
        (void)unsetenv(variable);
    }
}

void StoreTest::SetUp()
{
    // These paths are the sandbox's private scratch trees; never the host's.
    ASSERT_NE(std::getenv("KCP_SCRATCH"), nullptr) << "run through ctest: the store tests need the sandbox";
    // This is reached only inside the sandbox, because the failed ASSERT above returns from SetUp
    // before anything is removed.
    empty_store();
    // A panel server's installation makes the record table; the registry
    // only fills it.
    ASSERT_EQ(mkdir(kInfo, 0755), 0);
    // The program sits under hooks/, which empty_store keeps, so once written it stays for later
    // tests.
    if (!exists(kSpamProgram)) {
        fs::create_directories(fs::path(kSpamProgram).parent_path());
        write_file(kSpamProgram, "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod(kSpamProgram, 0755), 0);
    }
    (void)umask(022);
}

void StoreTest::TearDown()
{
    empty_store();
}

std::string StoreTest::make_handler(const char *type, const char *target, unsigned action, const char *template_name,
                                    const char *hook, const char *priority, const char *context)
{
    // Starts at -1, so a call that never writes result fails the check below.
    int result = -1;
    std::optional<std::string> name =
        handler_create_named(template_name, type, target, kSpamProgram, context, hook, priority, action, &result);
    EXPECT_TRUE(name.has_value());
    EXPECT_EQ(result, 0);
    // EXPECT rather than ASSERT: after a failed creation the test goes on with an empty name.
    return name.value_or("");
}

std::string StoreTest::marker(const char *hook, const char *type, const char *target, const std::string &name)
{
    // For example, hook before-local, type recipient, target a@b and name N give
    // /usr/local/kcp/handlers/before-local/recipient/a@b/N; type global with a null target gives
    // .../before-local/global/N.
    std::string path = std::string(kStore) + "/" + hook + "/" + type;
    if (target != nullptr) {
        path += std::string("/") + target;
    }
    return path + "/" + name;
}

void StoreTest::install_hooksync(int status, mode_t mode)
{
    fs::create_directories(fs::path(kHooksync).parent_path());
    // Overwriting lets a test swap a failing double for a succeeding one; the chmod then sets the
    // requested mode, such as 0644 or 0055.
    fs::copy_file(KCP_ARGV_RECORDER, kHooksync, fs::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(kHooksync, mode), 0);
    // These are set in this process, so any utility run the library starts inherits them.
    ASSERT_EQ(setenv("ARGV_RECORDER_FILE", kHooksyncCalls, 1), 0);
    ASSERT_EQ(setenv("ARGV_RECORDER_EXIT", std::to_string(status).c_str(), 1), 0);
    if (status != 0) {
        ASSERT_EQ(setenv("ARGV_RECORDER_STDERR", "refresh failed\n", 1), 0);
    }
}

std::vector<std::string> StoreTest::hooksync_calls()
{
    std::vector<std::string> calls;
    for (const std::vector<std::string> &args : kcp_standins::journal_read(kHooksyncCalls)) {
        std::string joined;
        for (const std::string &arg : args) {
            // The arguments {"/usr/lib/kelto-9.0/hooksync", "refresh"} join to
            // "/usr/lib/kelto-9.0/hooksync refresh", the form that sync_test compares against.
            joined += (joined.empty() ? "" : " ") + arg;
        }
        calls.push_back(joined);
    }
    return calls;
}

bool StoreTest::logged(const std::string &text) const
{
    const std::vector<std::string> texts = log_.texts();
    // The whole text must match one recorded message; a substring does not count.
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace kcptest
