// The file and directory helpers: what they leave on disk and exactly what
// they report.
#include "file_test_support.h"
#include "kelto/file_helpers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using kcptest::kTestGroup;
using kcptest::kTestOwner;
using kcptest::both_streams;
using kcptest::capture_std_streams;
using kcptest::exists;
using kcptest::lstat_of;
using kcptest::permissions;
using kcptest::read_file;
using kcptest::reported;
using kcptest::TempDir;
using kcptest::UmaskScope;
using kcptest::write_file;

// The umask of 040 turns the 0644 creation mode into 0604 for new files. An existing file keeps
// its 0600 because opening with O_CREAT does not change the mode of a file that already exists.
TEST(CreateFile, EmptiesOrKeepsContentAndCreatesWith0644LessUmask)
{
    struct Case {
        const char *name;
        int (*create)(const char *);
        bool existing;
        const char *expected_content;
        mode_t expected_mode;
    };
    const Case cases[] = {
        {"truncate existing", create_or_truncate_file, true, "", 0600},
        {"truncate new", create_or_truncate_file, false, "", 0604},
        {"create existing", create_file, true, "old\n", 0600},
        {"create new", create_file, false, "", 0604},
    };
    UmaskScope mask(040);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps the "new" cases from finding the file an earlier case
        // made.
        TempDir dir;
        const std::string path = dir / "f";
        if (c.existing) {
            write_file(path, "old\n");
            ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        }
        EXPECT_EQ(c.create(path.c_str()), 0);
        EXPECT_EQ(read_file(path), c.expected_content);
        EXPECT_EQ(permissions(path), c.expected_mode);
    }
}

// The parent directory is missing, so both creators fail with ENOENT. Each report must match
// exactly on both standard streams.
TEST(CreateFile, ReportsAFailedOpen)
{
    TempDir dir;
    const std::string path = dir / "missing/f";
    int result = 0;
    auto out = capture_std_streams([&] { result = create_or_truncate_file(path.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, both_streams(reported("Unable to truncate or create file " + path + ": No such file or directory", ENOENT)));

    out = capture_std_streams([&] { result = create_file(path.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, both_streams(reported("Unable to create file " + path + ": No such file or directory", ENOENT)));
}

TEST(MkdirParentsChown, MakesMissingDirectoriesAndOwnsOnlyThose)
{
    if (!kcptest::can_chown()) {
        GTEST_SKIP() << "needs root to give directories away";
    }
    // A zero umask lets the created modes be compared exactly.
    UmaskScope mask(0);
    TempDir dir;
    // "a" already exists, so only "b" and "c" are new and only they may change owner.
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
    const std::string path = dir / "a/b/c";

    // 01750 includes the sticky bit. The new parent "b" is expected to get only 0750 while the
    // final "c" gets the full 01750.
    EXPECT_EQ(mkdir_parents_chown(path.c_str(), kTestOwner, kTestGroup, 01750), 0);

    // The parent gets the permission bits only; the existing "a" and the
    // temporary directory above it keep their owner.
    EXPECT_EQ(permissions(dir / "a/b"), 0750u);
    EXPECT_EQ(permissions(path), 01750u);
    for (const std::string &made : {dir / "a/b", path}) {
        EXPECT_EQ(lstat_of(made).st_uid, kTestOwner) << made;
        EXPECT_EQ(lstat_of(made).st_gid, kTestGroup) << made;
    }
    EXPECT_EQ(lstat_of(dir / "a").st_uid, 0u);
    EXPECT_EQ(permissions(dir / "a"), 0700u);
    EXPECT_EQ(lstat_of(dir.path()).st_uid, 0u);

    // A second call finds everything there and changes nothing.
    EXPECT_EQ(mkdir_parents_chown(path.c_str(), 0, 0, 0700), 0);
    EXPECT_EQ(lstat_of(path).st_uid, kTestOwner);
    EXPECT_EQ(permissions(path), 01750u);
}

// Not skipped without root. A regular file at the path makes the call return 0 while its type,
// owner and 0600 mode stay as they were.
TEST(MkdirParentsChown, LeavesAnExistingFileOfThatNameAlone)
{
    TempDir dir;
    write_file(dir / "f", "data");
    ASSERT_EQ(chmod((dir / "f").c_str(), 0600), 0);
    const std::string path = dir / "f";
    EXPECT_EQ(mkdir_parents_chown(path.c_str(), kTestOwner, kTestGroup, 0755), 0);
    EXPECT_TRUE(S_ISREG(lstat_of(path).st_mode));
    EXPECT_EQ(lstat_of(path).st_uid, geteuid());
    EXPECT_EQ(permissions(path), 0600u);
}

// "f" is a regular file, so making "f/sub" fails with ENOTDIR. The call ends the process with code
// 1, and the output starts with the message followed by the errno number.
TEST(MkdirParentsChownDeathTest, EndsTheProcessWhenADirectoryCannotBeMade)
{
    TempDir dir;
    write_file(dir / "f", "");
    const std::string path = dir / "f/sub";
    EXPECT_EXIT(mkdir_parents_chown(path.c_str(), 0, 0, 0755), testing::ExitedWithCode(1),
                testing::StartsWith("Cannot create directory " + path + ": Not a directory\nSystem error 20"));
}

// Under umask 077 a plain mkdir of 0751 would give 0700. Both the new and the already existing
// 0700 directory must end at exactly 0751.
TEST(MkdirChownChmod, SetsOwnerAndExactModeOnNewAndExistingDirectories)
{
    if (!kcptest::can_chown()) {
        GTEST_SKIP() << "needs root to give directories away";
    }
    UmaskScope mask(077);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "old").c_str(), 0700), 0);
    for (const std::string &path : {dir / "new", dir / "old"}) {
        EXPECT_EQ(mkdir_chown_chmod(path.c_str(), kTestOwner, kTestGroup, 0751), 0) << path;
        EXPECT_EQ(permissions(path), 0751u) << path;  // the chmod undoes the umask
        EXPECT_EQ(lstat_of(path).st_uid, kTestOwner) << path;
        EXPECT_EQ(lstat_of(path).st_gid, kTestGroup) << path;
    }
}

// A missing parent makes mkdir fail with ENOENT. The result is -1 and the report must match
// exactly on both streams.
TEST(MkdirChownChmod, ReportsAMissingParent)
{
    TempDir dir;
    const std::string path = dir / "missing/d";
    int result = 0;
    auto out = capture_std_streams([&] { result = mkdir_chown_chmod(path.c_str(), 0, 0, 0755); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, both_streams(reported("ERROR: Unable to mkdir " + path + ": No such file or directory\n", ENOENT)));
}

TEST(RenameDir, RenamesRefusesAnExistingTargetAndIgnoresAMissingSource)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "from").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "taken").c_str(), 0755), 0);
    const std::string from = dir / "from", taken = dir / "taken", to = dir / "to";
    const std::string nowhere = dir / "missing/to";

    struct Case {
        std::string from, to;
        int result;
        std::string message;
    };
    // The order matters: the refusals run while "from" still exists, and the last case moves it. A
    // missing source returns 0 silently. An existing target is refused with errno 0 in the report.
    const Case cases[] = {
        {dir / "absent", to, 0, ""},
        {from, taken, -1, reported("Directory rename error: target directory " + taken + " already exists.\n", 0)},
        {from, nowhere, -1,
         reported("Remaming " + from + " to " + nowhere + " failed: No such file or directory\n", ENOENT)},
        {from, to, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        errno = EINVAL;  // an older error must not show up in the report
        int result = 1;
        auto out = capture_std_streams([&] { result = rename_dir(c.from.c_str(), c.to.c_str()); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, both_streams(c.message));
    }
    // After the loop, only the final successful rename has taken effect.
    EXPECT_TRUE(exists(to));
    EXPECT_FALSE(exists(from));
}

TEST(ChownChmod, ChangesExistingPathsSkipsMissingOnesAndLooksUsersUp)
{
    if (!kcptest::can_chown()) {
        GTEST_SKIP() << "needs root to give files away";
    }
    TempDir dir;
    const std::string path = dir / "f";
    write_file(path, "");

    // A missing path returns 0 and is not created.
    EXPECT_EQ(chown_chmod_existing((dir / "absent").c_str(), kTestOwner, kTestGroup, 0600), 0);
    EXPECT_FALSE(exists(dir / "absent"));

    EXPECT_EQ(chown_chmod_existing(path.c_str(), kTestOwner, kTestGroup, 0640), 0);
    EXPECT_EQ(lstat_of(path).st_uid, kTestOwner);
    EXPECT_EQ(lstat_of(path).st_gid, kTestGroup);
    EXPECT_EQ(permissions(path), 0640u);

    // Only a user name is given, yet both uid and gid are expected to become 0.
    EXPECT_EQ(chown_chmod_user(path.c_str(), "root", 0604), 0);
    EXPECT_EQ(lstat_of(path).st_uid, 0u);
    EXPECT_EQ(lstat_of(path).st_gid, 0u);
    EXPECT_EQ(permissions(path), 0604u);
}

// The first call shows the user lookup happens before the path is touched, because the missing
// path is not what gets reported. With a known user, the chown itself fails with ENOENT.
TEST(ChownChmod, ReportsAnUnknownUserAndAFailedChown)
{
    TempDir dir;
    const std::string missing = dir / "absent";
    int result = 0;
    auto out = capture_std_streams([&] { result = chown_chmod_user(missing.c_str(), "kcp-no-such-user", 0600); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, both_streams(reported("user kcp-no-such-user not found", 0)));

    out = capture_std_streams([&] { result = chown_chmod_user(missing.c_str(), "root", 0600); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, both_streams(reported("ERROR: unable to chown " + missing + ": No such file or directory\n", ENOENT)));
}

TEST(CloseStream, ReportsAFlushThatFailsOnClose)
{
    // Writes to /dev/full fail with ENOSPC. The "e" in the mode opens it close-on-exec.
    FILE *full = fopen("/dev/full", "we");
    ASSERT_NE(full, nullptr);
    fputs("data", full);  // buffered: the failure comes with fclose
    // errno is cleared so the reported ENOSPC can only come from the close.
    errno = 0;
    int result = 0;
    auto out = capture_std_streams([&] { result = close_stream(full); });
    EXPECT_EQ(result, EOF);
    EXPECT_EQ(out, both_streams(reported("Unable to close the file: No space left on device\n", ENOSPC)));
}

// Candidates form a NULL-terminated list. found is compared by pointer, so it must be the very
// pointer from the list.
TEST(FirstExistingPath, FindsTheFirstPathThatExists)
{
    TempDir dir;
    write_file(dir / "b", "");
    write_file(dir / "c", "");
    const std::string a = dir / "a", b = dir / "b", c = dir / "c";

    struct Case {
        std::vector<const char *> paths;
        const char *found;
    };
    // With an empty list, found is still set, to nullptr. The list {c, b} gives c: the first in
    // list order wins, not the first by name.
    const Case cases[] = {
        {{}, nullptr},
        {{a.c_str()}, nullptr},
        {{a.c_str(), b.c_str(), c.c_str()}, b.c_str()},
        {{c.c_str(), b.c_str()}, c.c_str()},
    };
    // Each case is copied so the terminating nullptr can be appended without touching the const
    // table.
    for (Case c_ : cases) {
        c_.paths.push_back(nullptr);
        const char *found = "not set";
        errno = 0;
        EXPECT_EQ(first_existing_path(&found, c_.paths.data()), c_.found != nullptr ? 1 : 0);
        EXPECT_EQ(found, c_.found);
        EXPECT_EQ(errno, 0);  // a missing candidate leaves no error behind
    }
}

TEST(ReadFirstLine, CopiesTheTrimmedFirstLineWhenItFits)
{
    struct Case {
        const char *content;
        unsigned size;
        int result;
        std::string value;  // of the whole buffer, NULs included
        std::string message;
    };
    // The trimmed "abc" needs 4 bytes with its NUL, so size 3 fails and leaves "xxx" untouched. On
    // success the rest of the buffer is zeroed, e.g. "first" followed by three NULs. A
    // whitespace-only first line gives all NULs. Size 0 succeeds for an empty file but fails for
    // "a".
    const Case cases[] = {
        {"  abc \n", 4, 0, std::string("abc\0", 4), ""},
        {"  abc \n", 3, -1, "xxx", "The buffer too short\n"},
        {"", 4, 0, std::string(4, '\0'), ""},
        {" \t \n\n", 3, 0, std::string(3, '\0'), ""},
        {"first\nsecond line that is much too long\n", 8, 0, std::string("first\0\0\0", 8), ""},
        {"no newline", 11, 0, std::string("no newline\0", 11), ""},
        {"", 0, 0, "", ""},
        {"a", 0, -1, "", "The buffer too short\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("content \"") + c.content + "\" size " + std::to_string(c.size));
        TempDir dir;
        write_file(dir / "f", c.content);
        // The buffer is prefilled with 'x' so untouched and zeroed bytes can be told apart.
        std::string buffer(c.size, 'x');
        int result = 1;
        errno = EINVAL;  // an older error must not show up in the report
        auto out = capture_std_streams([&] { result = read_first_line(buffer.data(), c.size, (dir / "f").c_str()); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(buffer, c.value);
        EXPECT_EQ(out, both_streams(c.message));
    }
}

// A failed open or read returns -1 and leaves the caller's buffer as it was.
TEST(ReadFirstLine, ReportsFilesThatCannotBeOpenedOrRead)
{
    TempDir dir;
    char buffer[8] = "keep";
    const std::string missing = dir / "absent";
    int result = 0;
    auto out = capture_std_streams([&] { result = read_first_line(buffer, sizeof buffer, missing.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, both_streams(reported("Unable to open file " + missing + ": No such file or directory\n", ENOENT)));

    // A directory opens but cannot be read.
    out = capture_std_streams([&] { result = read_first_line(buffer, sizeof buffer, dir.path().c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, both_streams(reported("Unable to read line from file: " + dir.path() + "\n", EISDIR)));
    EXPECT_STREQ(buffer, "keep");
}

// trim_space returns a pointer into the text, compared by content. Lowercasing leaves whitespace
// and "\r\n" alone.
TEST(TextHelpers, TrimAndLowercase)
{
    struct Case {
        const char *text;
        const char *trimmed;
        const char *lowered;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\n", "", " \t\n"},
        {"  Mixed Case\r\n", "Mixed Case", "  mixed case\r\n"},
        {"ABC", "ABC", "abc"},
        {"\xC4Z", "\xC4Z", "\xC4z"},  // bytes above 127 are not letters in the C locale
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_STREQ(trim_space(text.data()), c.trimmed) << c.text;
        text = c.text;
        lowercase_in_place(text.data());
        EXPECT_EQ(text, c.lowered);
        EXPECT_EQ(lowercase_dup(c.text), std::optional<std::string>(c.lowered));
    }
    // A null string is accepted by both lowercasers. lowercase_dup gives nullopt for it and prints
    // nothing.
    lowercase_in_place(nullptr);
    auto out = capture_std_streams([] { EXPECT_EQ(lowercase_dup(nullptr), std::nullopt); });
    EXPECT_EQ(out, both_streams(""));
}

TEST(ReadAtMost, ReadsUpToTheLimitAndNeverMuchFurther)
{
    struct Case {
        std::size_t size;
        std::size_t limit;
        bool whole;  // read, or refused with EFBIG
    };
    // The largest size_t is the limit where adding one wraps to 0, and the whole file must still
    // be read there.
    const std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
    // A file exactly at the limit is read whole. One byte over is refused, e.g. 6 bytes against a
    // limit of 5.
    const Case cases[] = {
        {0, 0, true}, {5, 5, true}, {6, 5, false}, {40000, 40000, true}, {40000, 20000, false}, {40000, kNoLimit, true},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
        const std::string content(c.size, 'x');
        write_file(dir / "f", content);
        const int fd = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        errno = 0;
        const std::optional<std::string> text = read_at_most(fd, c.limit);
        if (c.whole) {
            EXPECT_EQ(text, std::optional<std::string>(content));
        } else {
            EXPECT_EQ(text, std::nullopt);
            EXPECT_EQ(errno, EFBIG);
            // One byte past the limit told it.
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.limit + 1));
        }
        close(fd);
    }
}
