/*
 * Tests the fork_execv family of child-launching calls. The calls map given descriptors onto slots
 * 0 to 2, and -1 binds a slot to /dev/null. Other inherited descriptors are closed. A failed exec
 * shows up as exit status 255 with a message on the child's stderr. Parent stdio buffers are left
 * to the parent. The argv-reporting tests re-run this same binary through /proc/self/exe with
 * EXEC_TEST_REPORT_ARGV set, and main then prints the child's arguments instead of running the
 * tests.
 */
#include "capture.h"
#include "kelto/exec.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using kcptest::read_file;
using kcptest::TempDir;

namespace {

// The test binary doubles as a child program that reports what it got.
constexpr char kReportArgv[] = "EXEC_TEST_REPORT_ARGV";

// Waits for the child and expects a normal exit before returning its code.
int child_exit_code(pid_t pid)
{
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

int open_file(const std::string &path)
{
    // Truncates any earlier content; O_CLOEXEC keeps the descriptor from reaching a child unless
    // it is placed in a slot.
    return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

}  // namespace

TEST(ForkExecv, InheritedSlotsStayAndEverythingAboveTwoIsClosed)
{
    TempDir dir;
    int out = open_file(dir / "out");
    // A descriptor without close-on-exec: only the child set-up can keep it
    // from the program.
    ASSERT_EQ(dup2(out, 57), 57);
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("test -e /proc/self/fd/57 && echo open >&3 || echo closed"),
                          nullptr};
    // The child's stdout slot is given as 1, so the parent's 1 is pointed at the file just for the
    // fork and restored after it.
    int saved_out = dup(1);
    dup2(out, 1);
    pid_t pid = fork_execv(0, 1, 2, "/bin/sh", argv);
    dup2(saved_out, 1);
    close(saved_out);
    EXPECT_EQ(child_exit_code(pid), 0);
    // The script prints "closed" to its stdout, the file, because descriptor 57 is not visible in
    // the child.
    EXPECT_EQ(read_file(dir / "out"), "closed\n");
    close(57);
    close(out);
}

// dash applies a command's redirections in the shell process itself, so the
// shell's own links are read inside a command substitution.
TEST(ForkExecv, MinusOneBindsTheSlotToDevNull)
{
    TempDir dir;
    // readlink prints one line per path, so three links give three lines, written to the file by
    // an explicit redirect since stdout is /dev/null.
    const std::string script = "L=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$L\" > " + dir / "links";
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(script.c_str()),
                          nullptr};
    EXPECT_EQ(child_exit_code(fork_execv(-1, -1, -1, "/bin/sh", argv)), 0);
    EXPECT_EQ(read_file(dir / "links"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(ForkExecv, ADescriptorGoesToItsSlotAndStaysOpenInTheParent)
{
    TempDir dir;
    int out = open_file(dir / "out");
    // The % in the argument checks that it is passed as is and not read as a format.
    char *const argv[] = {const_cast<char *>("echo"), const_cast<char *>("50% done"), nullptr};
    EXPECT_EQ(child_exit_code(fork_execv(0, out, 2, "/bin/echo", argv)), 0);
    // F_GETFD returning anything but -1 shows out is still open in the parent after the call.
    EXPECT_NE(fcntl(out, F_GETFD), -1);
    EXPECT_EQ(read_file(dir / "out"), "50% done\n");
    close(out);
}

TEST(ForkExecv, AFailedExecIsReportedByTheChildWith255)
{
    TempDir dir;
    int err = open_file(dir / "err");
    char *const argv[] = {const_cast<char *>("missing"), nullptr};
    // The pid is positive even though the program is missing, because the failure happens in the
    // child after the fork.
    pid_t pid = fork_execv(-1, -1, err, "/nonexistent/program", argv);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(child_exit_code(pid), 255);
    EXPECT_EQ(read_file(dir / "err"),
              "fork_execv: execv(\"/nonexistent/program\") failed: No such file or directory\n");
    close(err);
}

TEST(ForkExecv, ParentStdioBuffersAreNotFlushedTwice)
{
    TempDir dir;
    int out = open_file(dir / "out");
    int saved_out = dup(1);
    dup2(out, 1);
    // printf without a newline leaves the text in stdout's buffer, not yet written to the file.
    printf("parent text");  // still in stdout's buffer at fork time
    char *const argv[] = {const_cast<char *>("missing"), nullptr};
    pid_t pid = fork_execv(-1, -1, -1, "/nonexistent/program", argv);
    EXPECT_EQ(child_exit_code(pid), 255);
    fflush(stdout);
    dup2(saved_out, 1);
    close(saved_out);
    // The text appears once; a second copy would mean the child flushed the buffer it inherited.
    EXPECT_EQ(read_file(dir / "out"), "parent text");
    close(out);
}

TEST(ForkExecl, PassesEveryStringUnchanged)
{
    TempDir dir;
    int out = open_file(dir / "out");
    setenv(kReportArgv, "1", 1);
    // Five strings including argv[0] "child"; the empty string and "%s%n" must arrive unchanged,
    // giving "5:" then each in brackets.
    pid_t pid = fork_execl(0, out, 2, "/proc/self/exe", "child", "-u", "a b@c", "%s%n", "", static_cast<char *>(nullptr));
    unsetenv(kReportArgv);
    EXPECT_EQ(child_exit_code(pid), 0);
    EXPECT_EQ(read_file(dir / "out"), "5:[child][-u][a b@c][%s%n][]");
    close(out);
}

TEST(ForkExecl, NullFirstGivesAnEmptyVector)
{
    TempDir dir;
    int out = open_file(dir / "out");
    setenv(kReportArgv, "1", 1);
    // The second null only satisfies the compiler's sentinel check.
    pid_t pid = fork_execl(0, out, 2, "/proc/self/exe", static_cast<char *>(nullptr), static_cast<char *>(nullptr));
    unsetenv(kReportArgv);
    EXPECT_EQ(child_exit_code(pid), 0);
    // Linux 5.18 and later hand a program started with an empty vector one
    // empty argument instead of none.
    const std::string seen = read_file(dir / "out");
    // Either form shows that no argument beyond the null was passed.
    EXPECT_TRUE(seen == "0:" || seen == "1:[]") << seen;
    close(out);
}

TEST(ForkExecvWait, ReturnsTheRawWaitStatus)
{
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 3"), nullptr};
    // The returned value is the raw waitpid status, so it is decoded with the wait macros, and
    // fork_execv_wait_status reports the same value afterwards.
    int status = fork_execv_wait("/bin/sh", argv);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(fork_execv_wait_status(), status);

    char *const missing[] = {const_cast<char *>("x"), nullptr};
    // A missing program still gives a normal exit, with code 255 from the child.
    EXPECT_EQ(WEXITSTATUS(fork_execv_wait("/nonexistent/program", missing)), 255);
}

TEST(ForkExecQuiet, OnlyAnEndBySignalCountsAsFailure)
{
    // An exit code, even 3, counts as success (0), and so does the 255 exit of a failed exec; only
    // the shell killing itself with SIGKILL gives 1.
    EXPECT_EQ(fork_exec_quiet("/bin/sh", "-c", "exit 3", static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(fork_exec_quiet("/bin/sh", "-c", "kill -KILL $$", static_cast<char *>(nullptr)), 1);
    EXPECT_EQ(fork_exec_quiet("/nonexistent/program", static_cast<char *>(nullptr)), 0);
}

TEST(ForkExecQuiet, ChildSeesDevNullAndAtMost99Arguments)
{
    TempDir dir;
    // The script records the links of descriptors 0 to 2 and then $# in the same file.
    const std::string script = "L=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$L\" > " + dir / "links" +
                               "; echo $# >> " + dir / "links";
    // sh -c SCRIPT NAME then positional parameters: 3 taken by sh itself,
    // so 96 positional parameters fit within the 99 arguments.
    EXPECT_EQ(fork_exec_quiet("/bin/sh", "-c", script.c_str(), "name", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                              "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23",
                              "24", "25", "26", "27", "28", "29", "30", "31", "32", "33", "34", "35", "36", "37",
                              "38", "39", "40", "41", "42", "43", "44", "45", "46", "47", "48", "49", "50", "51",
                              "52", "53", "54", "55", "56", "57", "58", "59", "60", "61", "62", "63", "64", "65",
                              "66", "67", "68", "69", "70", "71", "72", "73", "74", "75", "76", "77", "78", "79",
                              "80", "81", "82", "83", "84", "85", "86", "87", "88", "89", "90", "91", "92", "93",
                              "94", "95", "96", "97", "98", "99", "100", static_cast<char *>(nullptr)),
              0);
    EXPECT_EQ(read_file(dir / "links"), "/dev/null\n/dev/null\n/dev/null\n96\n");
}

int main(int argc, char **argv)
{
    // With the variable set, this process is a child started by fork_execl and only reports argc
    // and each argument in brackets.
    if (getenv(kReportArgv) != nullptr) {
        printf("%d:", argc);
        for (int i = 0; i < argc; ++i) {
            printf("[%s]", argv[i]);
        }
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
