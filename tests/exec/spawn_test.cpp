// The spawn core against real programs: slots, signals, failed starts, and
// the one wait.
#include "kelto/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kelto::Child;
using kelto::ChildEnd;
using kelto::ChildSlot;
using kelto::SpawnPlan;
using kelto::UniqueFd;

namespace {

// A shell command line as an argument vector the plan can point to.
class Shell {
public:
    // argv_ holds pointers into the three member strings, so the Shell must outlive any plan built
    // from argv(). A copied Shell would still point at the original's strings. The members are
    // initialized in declaration order before this body runs, so every pointer is taken from a
    // finished string. The trailing nullptr ends the vector as exec expects.
    explicit Shell(std::string script) : script_(std::move(script))
    {
        argv_ = {name_.data(), dash_c_.data(), script_.data(), nullptr};
    }
    char *const *argv() { return argv_.data(); }

private:
    std::string name_ = "sh";
    std::string dash_c_ = "-c";
    std::string script_;
    std::vector<char *> argv_;
};

// Slots go in descriptor order: the first is standard input, the second standard output (read
// later through pipe(1)), the third standard error. The plan borrows shell's argv, so shell has to
// live until the spawn returns.
SpawnPlan plan_for(Shell &shell, ChildSlot in, ChildSlot out, ChildSlot err)
{
    SpawnPlan plan;
    plan.path = "/bin/sh";
    plan.argv = shell.argv();
    plan.slots = {in, out, err};
    return plan;
}

// The loop stops on 0 (end of data) and also on -1, so a read error quietly returns whatever
// arrived before it. Each chunk is appended by the count actually read, not by the buffer size.
std::string read_to_end(UniqueFd &fd)
{
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd.get(), chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// Runs script with standard output into a pipe; its output and its end.
std::pair<std::string, ChildEnd> run_captured(const std::string &script)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. A failed start therefore gives back an empty string and a default ChildEnd.
    Shell shell(script);
    kelto::Spawned started =
        kelto::spawn(plan_for(shell, ChildSlot::dev_null(), ChildSlot::pipe_out(), ChildSlot::dev_null()));
    EXPECT_TRUE(started) << strerror(started.error);
    if (!started) {
        return {"", ChildEnd{}};
    }
    // All output is drained before wait(), so a child writing more than the pipe holds is not left
    // blocked while we wait for it to end.
    std::string output = read_to_end(started.child->pipe(1));
    return {output, started.child->wait()};
}

// Runs script with every slot on /dev/null; how it ended.
ChildEnd run_to_end(const std::string &script)
{
    // Every slot is /dev/null, so only the way the script ends is observed. A failed start yields
    // a default ChildEnd after the recorded failure.
    Shell shell(script);
    kelto::Spawned started =
        kelto::spawn(plan_for(shell, ChildSlot::dev_null(), ChildSlot::dev_null(), ChildSlot::dev_null()));
    EXPECT_TRUE(started) << strerror(started.error);
    return started ? started.child->wait() : ChildEnd{};
}

// Returns true only when waitid fails with ECHILD. A running child, or one ended but not yet
// reaped, makes waitid return 0 under WNOHANG, which gives false.
bool is_zombie_or_gone(pid_t pid)
{
    siginfo_t info{};
    // WNOWAIT: looks without reaping. ECHILD: reaped already.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

}  // namespace

// The shell reads its own descriptor links through /proc/$$/fd. Descriptor 1 is skipped because it
// is the capture pipe, and a closed descriptor makes readlink fail, which prints "closed".
TEST(Spawn, SlotsFollowThePlanAndNothingAboveTwoReachesTheProgram)
{
    // A descriptor without close-on-exec: only the plan keeps it from the program.
    UniqueFd leaky(open("/dev/null", O_RDONLY));
    // dup2 clears close-on-exec on the copy, so descriptor 57 would survive exec unless the spawn
    // closes it.
    ASSERT_EQ(dup2(leaky.get(), 57), 57);
    // guard takes ownership of 57 so it is closed when the test ends.
    UniqueFd guard(57);

    auto [output, end] = run_captured(
        "for fd in 0 2 57; do printf '%s=%s ' $fd \"$(readlink /proc/$$/fd/$fd || echo closed)\"; done");
    EXPECT_EQ(output, "0=/dev/null 2=/dev/null 57=closed ");
    EXPECT_EQ(end.kind, ChildEnd::Kind::Exited);
    EXPECT_EQ(end.result(), 0);
}

// The file is opened close-on-exec but is handed to two slots with from(). The child should still
// find it on 1 and 2, sharing one offset, so cat's "hello\n" and the later "done\n" land one after
// the other.
TEST(Spawn, APipeInCarriesTheCallersBytesAndAGivenDescriptorLandsOnItsSlot)
{
    char name[] = "/tmp/spawn-test-XXXXXX";
    UniqueFd file(mkostemp(name, O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    (void)unlink(name);

    Shell shell("cat; echo done >&2");
    kelto::Spawned started =
        kelto::spawn(plan_for(shell, ChildSlot::pipe_in(), ChildSlot::from(file.get()), ChildSlot::from(file.get())));
    ASSERT_TRUE(started) << strerror(started.error);
    ASSERT_EQ(write(started.child->pipe(0).get(), "hello\n", 6), 6);
    // Closing the write end gives cat end of input. Without it cat never exits and the wait below
    // blocks.
    started.child->pipe(0).reset();
    EXPECT_EQ(started.child->wait().result(), 0);

    // The child's writes moved the shared offset to the end, so it is rewound before reading back.
    ASSERT_EQ(lseek(file.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(read_to_end(file), "hello\ndone\n");
}

// An ignored disposition and a blocked mask both survive fork and exec. A spawn that did not reset
// them would show SIGPIPE ignored and SIGTERM blocked in the program.
TEST(Spawn, TheProgramStartsWithDefaultSignalsAndAnEmptyMask)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    sigset_t blocked;
    sigset_t old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &old_mask), 0);

    // SigBlk and SigIgn of the program itself, as the kernel sees them.
    auto [output, end] = run_captured("exec sed -n 's/^Sig\\(Blk\\|Ign\\):\t//p' /proc/self/status");

    (void)sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    (void)sigaction(SIGPIPE, &old_pipe, nullptr);
    // The mask and SIGPIPE disposition are restored before any ASSERT, so a failure here cannot
    // leave the rest of the test binary with SIGTERM blocked.
    ASSERT_EQ(end.result(), 0);
    unsigned long long blocked_bits = 0;
    unsigned long long ignored_bits = 0;
    // In /proc status the SigBlk line comes before SigIgn, so the first hex value is the blocked
    // set and the second the ignored set. The exec makes /proc/self the spawned program rather
    // than a subshell.
    ASSERT_EQ(sscanf(output.c_str(), "%llx %llx", &blocked_bits, &ignored_bits), 2) << output;
    // glibc keeps its two internal signals (32 and 33, below SIGRTMIN, which
    // no program can use) ignored in a spawned child; every other signal
    // must be at its default.
    const unsigned long long glibc_internal = (1ULL << 31) | (1ULL << 32);
    EXPECT_EQ(blocked_bits, 0u);
    EXPECT_EQ(ignored_bits & ~glibc_internal, 0u) << output;
}

// Each path must fail inside the start and come back as its errno in started.error, not as a child
// that exits with some code.
TEST(Spawn, AProgramThatCannotRunComesBackAsItsErrno)
{
    struct Case {
        const char *path;
        int error;
    };
    char dir_template[] = "/tmp/spawn-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string not_executable = dir + "/plain";
    const std::string no_format = dir + "/garbage";
    // Two files are prepared, one not executable (0644) and one executable (0755) with content
    // exec cannot load.
    for (const auto &[path, mode] : {std::pair{not_executable, 0644}, std::pair{no_format, 0755}}) {
        UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(write(fd.get(), "\x01\x02\x03\x04", 4), 4);
        // fchmod sets the exact mode, because the umask may have stripped bits from the one open()
        // asked for.
        ASSERT_EQ(fchmod(fd.get(), static_cast<mode_t>(mode)), 0);
    }
    // c.path points into strings that stay alive for the whole loop. "/" is a directory, which
    // exec refuses with EACCES.
    for (const Case &c : {Case{"/nonexistent/program", ENOENT}, Case{not_executable.c_str(), EACCES},
                          Case{no_format.c_str(), ENOEXEC}, Case{"/", EACCES}}) {
        char *const argv[] = {const_cast<char *>("x"), nullptr};
        SpawnPlan plan;
        plan.path = c.path;
        plan.argv = argv;
        plan.slots = {ChildSlot::dev_null(), ChildSlot::pipe_out(), ChildSlot::dev_null()};
        kelto::Spawned started = kelto::spawn(plan);
        EXPECT_FALSE(started) << c.path;
        EXPECT_EQ(started.error, c.error) << c.path << ": " << strerror(started.error);
    }
    (void)unlink(not_executable.c_str());
    (void)unlink(no_format.c_str());
    (void)rmdir(dir.c_str());
}

// A -1 descriptor in a slot has to surface as EBADF from the start itself.
TEST(Spawn, ABadDescriptorInThePlanIsAFailedStart)
{
    Shell shell("true");
    kelto::Spawned started =
        kelto::spawn(plan_for(shell, ChildSlot::from(-1), ChildSlot::inherit(), ChildSlot::inherit()));
    EXPECT_FALSE(started);
    EXPECT_EQ(started.error, EBADF);
}

// The fork keeps the lowered limit and dropped identity out of the test process itself.
TEST(Spawn, NoProcessLeftIsAFailedStartNotAnEndOfTheCaller)
{
    // A process limit the caller already reaches: the start itself fails.
    // Root is not held to RLIMIT_NPROC, so the check runs in a child that
    // gives up root first when it has it.
    pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        // The group is changed first because after setuid a non-root process may no longer change
        // its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        // A soft and hard limit of 0 is already exceeded by the tester's own process, so any new
        // process for this user is refused.
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) {
            _exit(4);
        }
        char *const argv[] = {const_cast<char *>("true"), nullptr};
        SpawnPlan plan;
        plan.path = "/bin/true";
        plan.argv = argv;
        kelto::Spawned started = kelto::spawn(plan);
        // Exit codes 3, 4 and 5 tell which step failed. 0 means the spawn failed with EAGAIN and
        // spawn_error_is_resources accepted that errno. _exit skips gtest teardown in the forked
        // copy.
        _exit(!started && started.error == EAGAIN && kelto::spawn_error_is_resources(started.error) ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The STOP case expects wait to report the stop itself. The later check expects no child of ours
// left behind afterwards, including the stopped one.
TEST(Spawn, EveryEndIsJudgedOnceAndNoChildIsLeftBehind)
{
    struct Case {
        const char *script;
        ChildEnd::Kind kind;
        int code;
        int signal;
    };
    for (const Case &c : {Case{"exit 0", ChildEnd::Kind::Exited, 0, 0},
                          Case{"exit 255", ChildEnd::Kind::Exited, 255, 0},
                          Case{"kill -TERM $$", ChildEnd::Kind::Signaled, 0, SIGTERM},
                          Case{"kill -STOP $$; exit 0", ChildEnd::Kind::Stopped, 0, SIGSTOP}}) {
        const ChildEnd end = run_to_end(c.script);
        EXPECT_EQ(end.kind, c.kind) << c.script;
        EXPECT_EQ(end.code, c.code) << c.script;
        EXPECT_EQ(end.signal, c.signal) << c.script;
        // result() is the exit code for Exited and -1 for every other kind, e.g. -1 for the
        // SIGTERM case.
        EXPECT_EQ(end.result(), c.kind == ChildEnd::Kind::Exited ? c.code : -1) << c.script;
    }
    // Nothing of ours is left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD here means this process has no children at all, reaped or not.
    EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, AnOwnerThatIsDroppedReapsItsChildAndASecondWaitFindsNothing)
{
    pid_t pid = -1;
    {
        Shell shell("cat >/dev/null");  // ends when its input pipe closes
        kelto::Spawned started =
            kelto::spawn(plan_for(shell, ChildSlot::pipe_in(), ChildSlot::dev_null(), ChildSlot::dev_null()));
        ASSERT_TRUE(started);
        // The pid is saved before the owner leaves scope, so it can be checked after the drop has
        // closed the pipe and reaped the child.
        pid = started.child->pid();
    }
    EXPECT_TRUE(is_zombie_or_gone(pid));

    Shell shell("exit 7");
    kelto::Spawned started = kelto::spawn(plan_for(shell, ChildSlot::dev_null(), ChildSlot::dev_null(), ChildSlot::dev_null()));
    ASSERT_TRUE(started);
    std::optional<ChildEnd> end;
    // Polls every millisecond until try_wait returns a value. That call reaps the child.
    while (!(end = started.child->try_wait())) {
        usleep(1000);
    }
    EXPECT_EQ(end->result(), 7);
    // The exit was already collected by try_wait, so a second wait has nothing to find and reports
    // WaitFailed.
    EXPECT_EQ(started.child->wait().kind, ChildEnd::Kind::WaitFailed);
}

TEST(Spawn, APipeCapacityIsAskedForAndADefaultOneStays)
{
    // 0 means no capacity is requested. 1 << 20 is 1048576 bytes, the default Linux pipe-max-size,
    // which an unprivileged caller may ask for.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{1} << 20}) {
        Shell shell("true");
        SpawnPlan plan = plan_for(shell, ChildSlot::dev_null(), ChildSlot::pipe_out(), ChildSlot::dev_null());
        plan.pipe_capacity = capacity;
        kelto::Spawned started = kelto::spawn(plan);
        ASSERT_TRUE(started);
        const int size = fcntl(started.child->pipe(1).get(), F_GETPIPE_SZ);
        // With no request, the pipe keeps the Linux default of 65536 bytes.
        EXPECT_EQ(size, capacity == 0 ? 65536 : static_cast<int>(capacity));
        EXPECT_EQ(started.child->wait().result(), 0);
    }
}

TEST(Spawn, AStartLeavesErrnoAsTheCallerHadIt)
{
    // Callers report after a start with whatever errno holds; the child,
    // which runs in our memory until it execs, must not leave its own there.
    Shell shell("true");
    // errno is set to 0 first, so any value the spawn or its child writes into this process's
    // memory shows up.
    errno = 0;
    kelto::Spawned started =
        kelto::spawn(plan_for(shell, ChildSlot::dev_null(), ChildSlot::dev_null(), ChildSlot::dev_null()));
    EXPECT_EQ(errno, 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(started.child->wait().result(), 0);
}
