// Named file locks, in the sandbox: /var/lock/files is a private scratch
// directory there.
#include "child_process.h"
#include "file_test_support.h"
#include "kelto/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using kcptest::both_streams;
using kcptest::capture_std_streams;
using kcptest::ChildProcess;
using kcptest::exists;
using kcptest::permissions;
using kcptest::read_file;
using kcptest::reported;
using kcptest::TempDir;
using kcptest::write_file;

namespace {

// The path is only a name to hash into a lock file name. The hashed lock never needs this file to
// exist.
const char kQmail[] = "/var/qmail/mailnames/example.com/info/.qmail";
const char kQmailDigest[] = "2f0edbaa73e1e2971e2a53bc4af9efe4";

}  // namespace

// A null and an empty prefix or text are treated alike. Digesting the prefix and then the text
// equals digesting their concatenation, so "prefix-" with "text" matches "prefix-text" with
// nothing.
TEST(Md5Hex, DigestsThePrefixThenTheText)
{
    struct Case {
        const char *prefix;
        const char *text;
        const char *digest;
    };
    const Case cases[] = {
        {nullptr, nullptr, "d41d8cd98f00b204e9800998ecf8427e"},
        {"", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {nullptr, kQmail, kQmailDigest},
        {"", kQmail, kQmailDigest},
        {"prefix-", "text", "14c39a49bf84d57c2c66b272625f0ee7"},
        {"prefix-text", nullptr, "14c39a49bf84d57c2c66b272625f0ee7"},
    };
    for (const Case &c : cases) {
        char out[kelto::kMd5HexSize];
        EXPECT_EQ(md5_hex(c.prefix, c.text, out), out);
        EXPECT_STREQ(out, c.digest);
    }
}

// The name is the lock directory followed by the hex digest of the path exactly as spelled, so a
// doubled slash gives a different lock.
TEST(LockFileName, IsTheDigestOfThePathAsSpelled)
{
    EXPECT_EQ(lock_file_name(kQmail), std::string("/var/lock/files/") + kQmailDigest);
    EXPECT_EQ(lock_file_name(kQmail), lock_file_name(kQmail));
    EXPECT_NE(lock_file_name("/var/qmail//mailnames/example.com/info/.qmail"), lock_file_name(kQmail));
}

// Under umask 022 the created lock file is expected to be 0644. The release returns 0 and leaves
// the file in place.
TEST(LockExclusive, CreatesTheLockFileAndHoldsTheLock)
{
    kcptest::UmaskScope mask(022);
    file_lock_handle lock = lock_exclusive(kQmail, 1);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path, lock_file_name(kQmail));
    EXPECT_GT(lock->fd, 0);
    EXPECT_EQ(lock_is_held(lock), 1);
    EXPECT_EQ(lock_is_busy(lock), 0);
    EXPECT_EQ(permissions(lock->path), 0644u);
    const std::string lock_path = lock->path;
    EXPECT_EQ(lock_release(std::move(lock)), 0);
    EXPECT_TRUE(exists(lock_path));  // lock files stay
}

// The holder keeps the lock until told. The ten-second bound keeps a broken child from hanging the
// test.
TEST(LockTryExclusive, IsBusyWhileAnotherProcessHoldsTheLock)
{
    ChildProcess holder([](ChildProcess &self) {
        file_lock_handle lock = lock_exclusive(kQmail, 1);
        self.tell_parent();
        self.wait_for_parent();
        return lock_is_held(lock) == 1 && lock_release(std::move(lock)) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(holder.heard_within(10000));

    // A busy try still returns a handle: fd 0 marks it busy, it is not held, and releasing it
    // returns 0.
    file_lock_handle busy = lock_try_exclusive(kQmail, 1);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->fd, 0);
    EXPECT_EQ(lock_is_held(busy), 0);
    EXPECT_EQ(lock_is_busy(busy), 1);
    EXPECT_EQ(lock_release(std::move(busy)), 0);

    holder.tell_child();
    EXPECT_EQ(holder.wait_for_exit(), 0);

    // Once the holder has exited, the same try gets the lock.
    file_lock_handle free_now = lock_try_exclusive(kQmail, 1);
    EXPECT_EQ(lock_is_held(free_now), 1);
    EXPECT_EQ(lock_release(std::move(free_now)), 0);
}

TEST(LockExclusive, WaitsUntilTheHolderLetsGo)
{
    file_lock_handle held = lock_exclusive(kQmail, 1);
    ASSERT_EQ(lock_is_held(held), 1);
    const int held_fd = held->fd;
    ChildProcess waiter([held_fd](ChildProcess &self) {
        // The copy of the parent's descriptor shares its lock: it has to go.
        close(held_fd);
        file_lock_handle lock = lock_exclusive(kQmail, 1);
        self.tell_parent();
        return lock_is_held(lock) == 1 ? 0 : 1;
    });
    // Silence for 300 ms shows the waiter is blocked. The release then lets it through within the
    // ten-second bound.
    EXPECT_FALSE(waiter.heard_within(300));
    EXPECT_EQ(lock_release(std::move(held)), 0);
    EXPECT_TRUE(waiter.heard_within(10000));
    EXPECT_EQ(waiter.wait_for_exit(), 0);
}

TEST(LockRelease, AHandleDroppedWithoutReleaseGivesTheLockUp)
{
    {
        // The handle leaves scope here without lock_release.
        file_lock_handle dropped = lock_exclusive(kQmail, 1);
        ASSERT_EQ(lock_is_held(dropped), 1);
    }
    // The check runs in another process using a try, so a lock still held gives exit 1 instead of
    // a hang.
    ChildProcess other([](ChildProcess &) { return lock_is_held(lock_try_exclusive(kQmail, 1)) == 1 ? 0 : 1; });
    EXPECT_EQ(other.wait_for_exit(), 0);
}

// A null handle counts as busy and not held, and releasing it returns -1. A failed open gives a
// non-null handle with a negative fd that is neither held nor busy and releases with 0.
TEST(LockHandles, NullAndFailedHandles)
{
    EXPECT_EQ(lock_is_held(nullptr), 0);
    EXPECT_EQ(lock_is_busy(nullptr), 1);
    EXPECT_EQ(lock_release(nullptr), -1);

    TempDir dir;
    const std::string unhashed = dir / "missing/lock";
    file_lock_handle failed;
    auto out = capture_std_streams([&] { failed = lock_exclusive(unhashed.c_str(), 0); });
    EXPECT_EQ(out, both_streams(reported("Unable to open file \"" + unhashed + "\": No such file or directory.",
                                         ENOENT)));
    ASSERT_TRUE(failed);
    EXPECT_LT(failed->fd, 0);
    EXPECT_EQ(lock_is_held(failed), 0);
    EXPECT_EQ(lock_is_busy(failed), 0);
    EXPECT_EQ(lock_release(std::move(failed)), 0);
}

// Unhashed, the given path is opened and locked itself, which empties its content.
TEST(LockExclusive, UnhashedLocksThePathItself)
{
    TempDir dir;
    const std::string path = dir / "lock";
    write_file(path, "truncated");
    file_lock_handle lock = lock_exclusive(path.c_str(), 0);
    EXPECT_EQ(lock_is_held(lock), 1);
    EXPECT_EQ(lock->path, path);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(lock_release(std::move(lock)), 0);
}

// Links are planted at both the hashed name and an unhashed path. Both opens must fail with ELOOP,
// leaving the target's content and 0600 mode intact.
TEST(LockExclusive, NeverOpensThroughAPlantedLink)
{
    TempDir dir;
    const std::string outside = dir / "precious";
    write_file(outside, "precious data");
    ASSERT_EQ(chmod(outside.c_str(), 0600), 0);

    const std::string hashed_name = lock_file_name(kQmail);
    const std::string unhashed = dir / "lock-link";
    ASSERT_EQ(symlink(outside.c_str(), hashed_name.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), unhashed.c_str()), 0);

    for (const auto &target : {std::pair{kQmail, short{1}}, std::pair{unhashed.c_str(), short{0}}}) {
        file_lock_handle lock;
        // A pair, not a structured binding: clang 14 cannot capture bindings in a lambda.
        auto out = capture_std_streams([&] { lock = lock_exclusive(target.first, target.second); });
        EXPECT_EQ(lock_is_held(lock), 0);
        EXPECT_EQ(out.err, reported("Unable to open file \"" + lock->path + "\": Too many levels of symbolic links.",
                                    ELOOP));
        EXPECT_EQ(lock_release(std::move(lock)), 0);
    }
    EXPECT_EQ(read_file(outside), "precious data");
    EXPECT_EQ(permissions(outside), 0600u);
}

// Closing 0 makes it the lowest free descriptor. The lock must land above it and 0 must stay
// closed. The child keeps the parent's standard input untouched.
TEST(LockExclusive, KeepsDescriptorZeroForStandardInput)
{
    ChildProcess child([](ChildProcess &) {
        close(0);
        file_lock_handle lock = lock_exclusive(kQmail, 1);
        const bool held = lock_is_held(lock) == 1 && lock->fd > 0;
        const bool zero_free = fcntl(0, F_GETFD) == -1;
        return held && zero_free && lock_release(std::move(lock)) == 0 ? 0 : 1;
    });
    EXPECT_EQ(child.wait_for_exit(), 0);
}
