// The recursive walks: what they change, what they never touch (anything
// behind a symbolic link), where they leave the working directory, and the
// failures that end the process.
#include "file_test_support.h"
#include "kelto/tree_walk.h"

#include <climits>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using kcptest::kTestGroup;
using kcptest::kTestOwner;
using kcptest::capture_std_streams;
using kcptest::exists;
using kcptest::lstat_of;
using kcptest::permissions;
using kcptest::read_file;
using kcptest::TempDir;
using kcptest::write_file;

namespace {

std::string current_directory()
{
    char buffer[PATH_MAX];
    // Returns "" when getcwd fails, for example when the path is longer than the buffer.
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Changes into dir for the length of a test and back.
class InDirectory {
public:
    // The old directory is recorded before changing and restored by the destructor, even when an
    // assertion ends the test early.
    explicit InDirectory(const std::string &dir) : old_(current_directory())
    {
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(chdir(old_.c_str()), 0); }

private:
    std::string old_;
};

// <root>/tree with a file, a subdirectory with a file, a FIFO, a link to a
// file inside and a link to a directory outside the tree; <root>/outside
// with a file of its own. Everything starts with mode 0700/0600, owned by
// the test.
class TreeFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // With umask 0, mkdir and mkfifo give exactly 0700 and 0600; mask restores the old umask
        // when SetUp returns.
        kcptest::UmaskScope mask(0);
        for (const char *dir : {"tree", "tree/sub", "outside"}) {
            ASSERT_EQ(mkdir((root_ / dir).c_str(), 0700), 0);
        }
        for (const char *file : {"tree/file", "tree/sub/file", "outside/file"}) {
            write_file(root_ / file, "content");
            ASSERT_EQ(chmod((root_ / file).c_str(), 0600), 0);
        }
        ASSERT_EQ(mkfifo((root_ / "tree/fifo").c_str(), 0600), 0);
        // The relative target "file" resolves to tree/file, so this link stays inside the tree.
        ASSERT_EQ(symlink("file", (root_ / "tree/link-to-file").c_str()), 0);
        // An absolute link from deep in the tree to outside: a walk that followed it would change
        // or delete outside.
        ASSERT_EQ(symlink((root_ / "outside").c_str(), (root_ / "tree/sub/link-outside").c_str()), 0);
    }

    std::string path(const std::string &name) const { return root_ / name; }

    // outside keeps 0700 and its file keeps 0600, both owned by the test's uid; any walk that
    // crossed link-outside would break one of these.
    void expect_outside_untouched() const
    {
        EXPECT_EQ(read_file(path("outside/file")), "content");
        for (const char *name : {"outside", "outside/file"}) {
            EXPECT_EQ(lstat_of(path(name)).st_uid, geteuid()) << name;
            EXPECT_EQ(permissions(path(name)), std::string(name) == "outside" ? 0700u : 0600u) << name;
        }
    }

    TempDir root_;
};

using Walk = std::function<void(const char *path)>;

struct NamedWalk {
    const char *name;
    Walk walk;
};

// Every walk includes the top (last argument 1). The chmod walks pass 0640 and 0750, which the
// chmod tests show land on files and directories respectively. The combined walk's return value is
// dropped.
const NamedWalk kAllWalks[] = {
    {"chown", [](const char *p) { chown_recursive(p, kTestOwner, kTestGroup, 1); }},
    {"chmod", [](const char *p) { chmod_recursive(p, 0640, 0750, 1); }},
    {"chown_chmod", [](const char *p) { (void)chown_chmod_recursive(p, kTestOwner, kTestGroup, 0640, 0750, 1); }},
    {"remove", [](const char *p) { remove_recursive(p, 1); }},
};

}  // namespace

TEST_F(TreeFixture, RemoveDeletesEverythingButNeverEntersALink)
{
    // tree/sub/link-outside is removed as a link, while outside survives.
    remove_recursive(path("tree").c_str(), 1);
    EXPECT_FALSE(exists(path("tree")));
    expect_outside_untouched();
}

TEST_F(TreeFixture, RemoveWithoutTopEmptiesTheDirectory)
{
    // With 0 the top directory stays, keeping its 0700 mode, and only its contents go.
    remove_recursive(path("tree").c_str(), 0);
    EXPECT_TRUE(S_ISDIR(lstat_of(path("tree")).st_mode));
    EXPECT_EQ(permissions(path("tree")), 0700u);
    EXPECT_FALSE(exists(path("tree/file")));
    EXPECT_FALSE(exists(path("tree/sub")));
    EXPECT_FALSE(exists(path("tree/fifo")));
    expect_outside_untouched();
}

TEST_F(TreeFixture, RemoveDeletesAFileOrALinkAtTheTopWhateverTheFlag)
{
    // The top is a link here, and it is deleted even with 0, without touching outside.
    remove_recursive(path("tree/sub/link-outside").c_str(), 0);
    EXPECT_FALSE(exists(path("tree/sub/link-outside")));
    expect_outside_untouched();

    remove_recursive(path("tree/file").c_str(), 0);
    EXPECT_FALSE(exists(path("tree/file")));

    // A missing path with the flag set prints nothing; unlike the owner and mode walks, removal
    // does not exit on it.
    auto out = capture_std_streams([&] { remove_recursive(path("absent").c_str(), 1); });
    EXPECT_EQ(out.out + out.err, "");
}

TEST_F(TreeFixture, ChownChangesFilesAndDirectoriesOnlyInsideTheTree)
{
    // Skipped without root, because giving files to kTestOwner needs it.
    if (!kcptest::can_chown()) {
        GTEST_SKIP() << "needs root to give files away";
    }
    chown_recursive(path("tree").c_str(), kTestOwner, kTestGroup, 1);
    for (const char *name : {"tree", "tree/file", "tree/sub", "tree/sub/file"}) {
        EXPECT_EQ(lstat_of(path(name)).st_uid, kTestOwner) << name;
        EXPECT_EQ(lstat_of(path(name)).st_gid, kTestGroup) << name;
    }
    // Links and special files are left alone.
    for (const char *name : {"tree/fifo", "tree/link-to-file", "tree/sub/link-outside"}) {
        EXPECT_EQ(lstat_of(path(name)).st_uid, geteuid()) << name;
    }
    expect_outside_untouched();
}

TEST_F(TreeFixture, ChownWithoutTopLeavesTheTopAlone)
{
    if (!kcptest::can_chown()) {
        GTEST_SKIP() << "needs root to give files away";
    }
    chown_recursive(path("tree").c_str(), kTestOwner, kTestGroup, 0);
    // With 0 the top keeps the test's uid, while everything below goes to kTestOwner.
    EXPECT_EQ(lstat_of(path("tree")).st_uid, geteuid());
    EXPECT_EQ(lstat_of(path("tree/sub")).st_uid, kTestOwner);
    EXPECT_EQ(lstat_of(path("tree/sub/file")).st_uid, kTestOwner);
}

TEST_F(TreeFixture, ChmodWithoutTopChangesEverythingBelowTheTop)
{
    chmod_recursive(path("tree").c_str(), 0640, 0750, 0);
    // The flag spares only the top: tree keeps 0700, while sub gets 0750, the files get 0640 and
    // the FIFO keeps 0600.
    EXPECT_EQ(permissions(path("tree")), 0700u);
    EXPECT_EQ(permissions(path("tree/sub")), 0750u);
    EXPECT_EQ(permissions(path("tree/file")), 0640u);
    EXPECT_EQ(permissions(path("tree/sub/file")), 0640u);
    EXPECT_EQ(permissions(path("tree/fifo")), 0600u);
    expect_outside_untouched();

    // A directory mode without search permission comes after the contents.
    chmod_recursive(path("tree").c_str(), 0604, 0600, 1);
    EXPECT_EQ(permissions(path("tree/sub/file")), 0604u);
    // tree/sub/file got 0604 although tree ended at 0600, so the contents were changed before the
    // directory lost its search bit.
    EXPECT_EQ(permissions(path("tree")), 0600u);
    ASSERT_EQ(chmod(path("tree").c_str(), 0700), 0);  // let the fixture clean up
    ASSERT_EQ(chmod(path("tree/sub").c_str(), 0700), 0);
}

TEST_F(TreeFixture, ARegularFileAtTheTopIsChangedAndALinkIsNot)
{
    // A regular file at the top is changed even with 0.
    chmod_recursive(path("tree/file").c_str(), 0604, 0700, 0);
    EXPECT_EQ(permissions(path("tree/file")), 0604u);

    chmod_recursive(path("tree/sub/link-outside").c_str(), 0777, 0777, 1);
    chown_recursive(path("tree/sub/link-outside").c_str(), kTestOwner, kTestGroup, 1);
    // The link keeps the test's uid and outside keeps 0700, so neither call followed the link.
    EXPECT_EQ(lstat_of(path("tree/sub/link-outside")).st_uid, geteuid());
    expect_outside_untouched();
}

TEST_F(TreeFixture, EveryWalkThatReturnsRestoresTheWorkingDirectory)
{
    if (!kcptest::can_chown()) {
        GTEST_SKIP() << "needs root to give files away";
    }
    // The walks get the relative name "tree", so each resolves it against this working directory
    // and must leave that directory where it was.
    InDirectory in_root(root_.path());
    const std::string before = current_directory();
    for (const NamedWalk &walk : kAllWalks) {
        // Removal is left out of the loop so the other walks can still find the tree. It is
        // checked below, first without the top and then with it.
        if (std::string(walk.name) != "remove") {
            walk.walk("tree");  // relative to the working directory
            EXPECT_EQ(current_directory(), before) << walk.name;
        }
    }
    remove_recursive("tree/sub", 0);
    EXPECT_EQ(current_directory(), before);
    remove_recursive("tree", 1);
    EXPECT_EQ(current_directory(), before);
    EXPECT_FALSE(exists(path("tree")));
    expect_outside_untouched();
}

TEST(RemoveRecursive, DeletesATreeDeeperThanAnyPathBuffer)
{
    TempDir root;
    const std::string name(200, 'd');
    {
        InDirectory in_root(root.path());
        // Each level adds 201 bytes of path (200 for the name and one for the slash), so 30 levels
        // come to 6030 bytes before "file".
        for (int level = 0; level < 30; ++level) {  // more than PATH_MAX (4096) bytes deep
            ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
            ASSERT_EQ(chdir(name.c_str()), 0);
        }
        write_file("file", "");
    }
    // The block has ended, so the working directory is back where it was and the tree is removed
    // through an absolute path to its top.
    remove_recursive((root / name).c_str(), 1);
    EXPECT_FALSE(exists(root / name));
}

TEST(TreeWalkDeathTest, APathThatCannotBeLookedAtEndsEveryWalk)
{
    TempDir root;
    write_file(root / "file", "");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    const std::string not_a_dir = root / "file/x";
    const std::string fifo = root / "fifo";

    // EXPECT_EXIT runs each walk in a child process, so the exit ends only that child.
    for (const NamedWalk &walk : kAllWalks) {
        SCOPED_TRACE(walk.name);
        // The type of path is unknown: whatever the walk, it must stop.
        EXPECT_EXIT(walk.walk(not_a_dir.c_str()), testing::ExitedWithCode(1),
                    testing::StartsWith("Unable to get entry " + not_a_dir + ": Not a directory\n"));
        // Neither a file nor a directory: it cannot be walked.
        EXPECT_EXIT(walk.walk(fifo.c_str()), testing::ExitedWithCode(1),
                    testing::StartsWith("Unable to open dir " + fifo + ": Not a directory\n"));
    }
    // The FIFO is still there after every walk, removal included, so no walk deleted it before
    // exiting.
    EXPECT_TRUE(exists(fifo));
}

TEST(TreeWalkDeathTest, AMissingPathEndsTheOwnerAndModeWalks)
{
    TempDir root;
    const std::string missing = root / "absent";
    for (const NamedWalk &walk : kAllWalks) {
        // Removal is skipped because it is silent on a missing path, as the earlier removal test
        // shows.
        if (std::string(walk.name) != "remove") {
            EXPECT_EXIT(walk.walk(missing.c_str()), testing::ExitedWithCode(1),
                        testing::StartsWith("Unable to get entry " + missing + ": No such file or directory\n"))
                << walk.name;
        }
    }
}
