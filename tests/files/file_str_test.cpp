// file_str on real files, in the sandbox (it takes named locks): what the
// edited file looks like afterwards, what is reported, and that nothing
// outside the file is ever written, truncated or given away through a link
// planted beside it.
#include "file_test_support.h"
#include "kelto/file_lock.h"
#include "kelto/file_str.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kcptest::kTestGroup;
using kcptest::kTestOwner;
using kcptest::both_streams;
using kcptest::capture_std_streams;
using kcptest::Captured;
using kcptest::exists;
using kcptest::lstat_of;
using kcptest::permissions;
using kcptest::read_file;
using kcptest::reported;
using kcptest::TempDir;
using kcptest::write_file;

namespace {

// Pairs the value file_str returned with what it wrote on standard output and error during that
// one call, so a case can check both with a single comparison.
struct Outcome {
    int result;
    Captured streams;
};

// The lines are taken by value, so the null pointer that ends the array handed to file_str is
// added to a copy and not to the caller's vector. The result starts at -1, a value no case
// expects, so a check can only pass once the captured call has set it.
Outcome run_file_str(const std::string &path, std::vector<const char *> lines, int mode, int option)
{
    lines.push_back(nullptr);
    Outcome outcome{-1, {}};
    // The result is assigned inside the captured lambda, so the value and the printed text come
    // from the same call.
    outcome.streams = capture_std_streams([&] { outcome.result = file_str(path.c_str(), lines.data(), mode, option); });
    return outcome;
}

// A file in a directory of its own, like a mailbox's .qmail file, with
// another file outside that directory that nothing may touch.
class FileStrFixture : public testing::Test {
protected:
    // The edited file lives in dir_/mailbox, while the outside file sits one level up with mode
    // 0600 and the test's owner. That setup lets expect_outside_untouched notice any write, chmod
    // or chown that reached it.
    void SetUp() override
    {
        ASSERT_EQ(mkdir((dir_ / "mailbox").c_str(), 0755), 0);
        write_file(outside_, "precious data\n");
        ASSERT_EQ(chmod(outside_.c_str(), 0600), 0);
    }

    // The mode is set after writing, and ownership is given away only when running as root, so
    // without root every owner check in the fixture is skipped as well.
    void give_file(const std::string &content, mode_t mode)
    {
        write_file(file_, content);
        ASSERT_EQ(chmod(file_.c_str(), mode), 0);
        if (kcptest::can_chown()) {
            ASSERT_EQ(chown(file_.c_str(), kTestOwner, kTestGroup), 0);
        }
    }

    // Content, the 0600 mode and the test's own uid are all checked, because a link followed by
    // mistake could change any one of the three.
    void expect_outside_untouched() const
    {
        EXPECT_EQ(read_file(outside_), "precious data\n");
        EXPECT_EQ(permissions(outside_), 0600u);
        EXPECT_EQ(lstat_of(outside_).st_uid, geteuid());
    }

    // Uses lstat rather than stat, so a symbolic link left at the edited path fails the
    // regular-file check instead of being judged by its target.
    void expect_kept_owner_and_mode(mode_t mode) const
    {
        EXPECT_TRUE(S_ISREG(lstat_of(file_).st_mode));
        EXPECT_EQ(permissions(file_), mode);
        if (kcptest::can_chown()) {
            EXPECT_EQ(lstat_of(file_).st_uid, kTestOwner);
            EXPECT_EQ(lstat_of(file_).st_gid, kTestGroup);
        }
    }

    TempDir dir_;
    const std::string file_ = dir_ / "mailbox/.qmail";
    // The tests treat this name, the edited path plus ".tmp", as the temporary name. They plant
    // links and directories there and expect it to be gone after every edit.
    const std::string temp_ = file_ + ".tmp";
    const std::string outside_ = dir_ / "precious";
};

}  // namespace

TEST_F(FileStrFixture, RemovesMatchingLinesAndKeepsOwnerGroupAndMode)
{
    // 02640 carries the set-group-ID bit, so the check shows that the special bits survive the
    // rewrite and not only the nine permission bits. The unterminated last line stays
    // unterminated.
    give_file("|/usr/bin/first\n|/usr/bin/kcp-spamc --x\n./Maildir/", 02640);
    const Outcome outcome = run_file_str(file_, {"kcp-spamc"}, FILE_STR_REMOVE_MATCHING, FILE_STR_SUBSTRING);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.streams, both_streams(""));
    EXPECT_EQ(read_file(file_), "|/usr/bin/first\n./Maildir/");
    expect_kept_owner_and_mode(02640);
    EXPECT_FALSE(exists(temp_));
}

TEST_F(FileStrFixture, EditsByModeWithTheirResultsAndReports)
{
    // Built with ENOENT, so the expected text ends with the system-error line that print_error
    // adds. Cases that expect silence leave report empty.
    const std::string no_file = reported("Unable to open file " + file_ + ": No such file or directory\n", ENOENT);
    struct Case {
        const char *name;
        std::optional<std::string> before;
        int mode;
        int option;
        int result;
        std::optional<std::string> after;
        std::string report;  // on both streams
    };
    // Missing files are handled by mode. Appending creates the file and returns 0. Prepending, or
    // removing matching lines, returns 1 with the report. Plain removal returns 1 silently. An
    // unknown mode or add option returns 0 without creating anything.
    const Case cases[] = {
        {"append to a missing file", std::nullopt, FILE_STR_ADD, FILE_STR_APPEND, 0, "x\n", ""},
        {"append", "a\n", FILE_STR_ADD, FILE_STR_APPEND, 0, "a\nx\n", ""},
        {"prepend", "a\n", FILE_STR_ADD, FILE_STR_PREPEND, 0, "x\na\n", ""},
        {"prepend to a missing file", std::nullopt, FILE_STR_ADD, FILE_STR_PREPEND, 1, std::nullopt, no_file},
        {"remove", "a\nx\nb", FILE_STR_REMOVE, 0, 0, "a\nb", ""},
        {"remove from a missing file", std::nullopt, FILE_STR_REMOVE, 0, 1, std::nullopt, ""},
        {"remove matching from a missing file", std::nullopt, FILE_STR_REMOVE_MATCHING, FILE_STR_PREFIX, 1,
         std::nullopt, no_file},
        {"unknown option leaves the file as it is", "x\n", FILE_STR_REMOVE_MATCHING, 9, 0, "x\n", ""},
        {"unknown mode writes nothing", "x\n", 9, 0, 0, "x\n", ""},
        {"unknown mode on a missing file", std::nullopt, 9, 0, 0, std::nullopt, ""},
        {"add with another option writes nothing", std::nullopt, FILE_STR_ADD, 9, 0, std::nullopt, ""},
    };
    // A fixed umask of 022 makes the mode of a file the call creates predictable; the old umask
    // comes back when mask leaves scope.
    kcptest::UmaskScope mask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink(file_.c_str());
        // Each case starts with no file at all and gets one only when before is set, so a missing
        // file is a deliberate case and not a leftover from the previous one.
        if (c.before) {
            give_file(*c.before, 0640);
        }
        const Outcome outcome = run_file_str(file_, {"x"}, c.mode, c.option);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.streams, both_streams(c.report));
        // A missing file maps to nullopt, so "no file" and a file's content are both checked by
        // the one comparison with after.
        EXPECT_EQ(exists(file_) ? std::optional(read_file(file_)) : std::nullopt, c.after);
        // Owner and mode must be kept only when a file existed before; a file that the call
        // created must instead belong to the test's uid.
        if (c.after && c.before) {
            expect_kept_owner_and_mode(0640);
        } else if (c.after) {
            EXPECT_EQ(permissions(file_), 0644u);  // a new file: the default mode less the umask
            EXPECT_EQ(lstat_of(file_).st_uid, geteuid());
        }
        // No case, failing or not, may leave the temporary file behind.
        EXPECT_FALSE(exists(temp_));
    }
}

TEST_F(FileStrFixture, AnEditThatChangesNothingLeavesTheFileAlone)
{
    struct Case {
        const char *name;
        std::vector<const char *> lines;
        int mode;
        int option;
    };
    // "nothing to append" is a no-op here only because the content already ends with a newline.
    // The in-memory tests show that appending nothing after an unterminated last line adds one.
    const Case cases[] = {
        {"no line contains the pattern", {"kcp-spamc"}, FILE_STR_REMOVE_MATCHING, FILE_STR_SUBSTRING},
        {"no line begins with it", {"Maildir/"}, FILE_STR_REMOVE_MATCHING, FILE_STR_PREFIX},
        {"no line equals it", {"|/usr/bin/first --x"}, FILE_STR_REMOVE, 0},
        {"an unknown option", {"first"}, FILE_STR_REMOVE_MATCHING, 9},
        {"nothing to append", {}, FILE_STR_ADD, FILE_STR_APPEND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        give_file("|/usr/bin/first\n./Maildir/\n", 0640);
        // A time in the past, so that a rewrite within the same clock tick
        // would still show.
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), past, 0), 0);
        // Taken after utimensat, so the ctime that call just set is the baseline.
        const struct stat before = lstat_of(file_);
        const Outcome outcome = run_file_str(file_, c.lines, c.mode, c.option);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.streams, both_streams(""));
        const struct stat after = lstat_of(file_);
        // An unchanged inode rules out a replacement by rename, and an unchanged ctime rules out
        // any write, chmod or chown on the file itself.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(read_file(file_), "|/usr/bin/first\n./Maildir/\n");
        expect_kept_owner_and_mode(0640);
        EXPECT_FALSE(exists(temp_));
    }
}

TEST_F(FileStrFixture, FileStrLineAddsOneLine)
{
    give_file("", 0644);
    // The line is given without a newline and gets one; the prepended "first\n" keeps its single
    // newline rather than gaining a second.
    EXPECT_EQ(file_str_line(file_.c_str(), "value", FILE_STR_ADD, FILE_STR_APPEND), 0);
    EXPECT_EQ(file_str_line(file_.c_str(), "first\n", FILE_STR_ADD, FILE_STR_PREPEND), 0);
    EXPECT_EQ(read_file(file_), "first\nvalue\n");
}

TEST_F(FileStrFixture, AStaleTemporaryFileIsRemovedNotWrittenThrough)
{
    give_file("a\nb\n", 0640);
    // A hard link to the outside file at the temporary name: writing into
    // it would change the outside file.
    ASSERT_EQ(link(outside_.c_str(), temp_.c_str()), 0);
    // Removing "b" is a real change, so the edit has to go through the temporary name.
    const Outcome outcome = run_file_str(file_, {"b"}, FILE_STR_REMOVE, 0);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(read_file(file_), "a\n");
    expect_kept_owner_and_mode(0640);
    EXPECT_FALSE(exists(temp_));
    expect_outside_untouched();
    // A link count of 1 shows the stale name was unlinked, and the content check above shows
    // nothing was written through it first.
    EXPECT_EQ(lstat_of(outside_).st_nlink, 1u);
}

TEST_F(FileStrFixture, ALinkOrADirectoryAtTheTemporaryNameStopsTheEdit)
{
    // This report goes only to standard error and, unlike the others, carries no system-error
    // line.
    const std::string refused =
        "Unable to open file " + temp_ + ": it exists and is not a regular file\n";
    struct Case {
        const char *name;
        std::function<int()> plant;
    };
    const Case cases[] = {
        {"link to a file outside", [&] { return symlink(outside_.c_str(), temp_.c_str()); }},
        {"dangling link", [&] { return symlink((dir_ / "new-outside").c_str(), temp_.c_str()); }},
        {"directory", [&] { return mkdir(temp_.c_str(), 0755); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        give_file("a\nkcp-spamc\n", 0640);
        ASSERT_EQ(c.plant(), 0);
        // Every mode must be refused with result 1 and the same report while the file stays as it
        // was; the option passed is the same for all three.
        for (int mode : {FILE_STR_ADD, FILE_STR_REMOVE, FILE_STR_REMOVE_MATCHING}) {
            const Outcome outcome = run_file_str(file_, {"kcp-spamc"}, mode, FILE_STR_APPEND);
            EXPECT_EQ(outcome.result, 1) << mode;
            EXPECT_EQ(outcome.streams, (Captured{"", refused})) << mode;
        }
        EXPECT_EQ(read_file(file_), "a\nkcp-spamc\n");
        expect_kept_owner_and_mode(0640);
        expect_outside_untouched();
        // For the dangling link, writing through it would have created this name.
        EXPECT_FALSE(exists(dir_ / "new-outside"));
        (void)unlink(temp_.c_str());
        (void)rmdir(temp_.c_str());
    }
}

TEST_F(FileStrFixture, ALinkAtTheLockFileStopsTheEdit)
{
    give_file("a\nkcp-spamc\n", 0640);
    // The lock path comes from lock_file_name, so the planted link sits exactly where the lock is
    // opened.
    const std::string lock = lock_file_name(file_.c_str());
    ASSERT_EQ(symlink(outside_.c_str(), lock.c_str()), 0);

    const Outcome outcome = run_file_str(file_, {"kcp-spamc"}, FILE_STR_REMOVE_MATCHING, FILE_STR_SUBSTRING);
    EXPECT_EQ(outcome.result, 1);
    // Two reports are expected, first from opening the lock file and then from the locking step.
    // Both carry ELOOP, which shows the link was refused rather than followed to the outside file.
    const std::string expected =
        reported("Unable to open file \"" + lock + "\": Too many levels of symbolic links.", ELOOP) +
        reported("Error occurred while locking the file " + file_ + ": Too many levels of symbolic links\n", ELOOP);
    EXPECT_EQ(outcome.streams, both_streams(expected));
    EXPECT_EQ(read_file(file_), "a\nkcp-spamc\n");
    expect_outside_untouched();
}

TEST_F(FileStrFixture, ALinkAtTheEditedPathIsReplacedAndItsTargetLeftAlone)
{
    ASSERT_EQ(symlink(outside_.c_str(), file_.c_str()), 0);
    // The link is made again before each mode, because a successful edit replaces it with a
    // regular file.
    for (int mode : {FILE_STR_ADD, FILE_STR_REMOVE_MATCHING}) {
        (void)unlink(file_.c_str());
        ASSERT_EQ(symlink(outside_.c_str(), file_.c_str()), 0);
        // Result 0 and a regular file at the edited path mean the link itself was replaced, while
        // the outside file keeps its content, mode and owner.
        const Outcome outcome = run_file_str(file_, {"precious"}, mode, FILE_STR_APPEND);
        EXPECT_EQ(outcome.result, 0) << mode;
        EXPECT_TRUE(S_ISREG(lstat_of(file_).st_mode)) << mode;
        expect_outside_untouched();
    }
}

TEST_F(FileStrFixture, RefusesToEditWhatIsNotARegularFile)
{
    ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);  // opening it for reading would block
    const Outcome outcome = run_file_str(file_, {"x"}, FILE_STR_ADD, FILE_STR_APPEND);
    EXPECT_EQ(outcome.result, 1);
    // Error 0 gives a report with no system-error line. The FIFO must still be there afterwards,
    // not replaced.
    EXPECT_EQ(outcome.streams, both_streams(reported("file_str: " + file_ + " is not a regular file\n", 0)));
    EXPECT_TRUE(S_ISFIFO(lstat_of(file_).st_mode));
    EXPECT_FALSE(exists(temp_));
}

TEST_F(FileStrFixture, ReportsAPathThatCannotBeStatted)
{
    // A regular file used as a directory makes stat on the path below it fail with ENOTDIR.
    write_file(dir_ / "plain", "");
    const std::string path = dir_ / "plain/.qmail";
    const Outcome outcome = run_file_str(path, {"x"}, FILE_STR_REMOVE, 0);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.streams,
              both_streams(reported("file_str: Unable to stat file " + path + ": Not a directory\n", ENOTDIR)));
}
