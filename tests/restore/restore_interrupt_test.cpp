// spam-restore killed at any moment, and two restores at once: whatever a
// killed run leaves behind, the next full run ends with the same handler
// store and the same .qmail files as one uninterrupted run in a fresh tree,
// and nothing a killed run held (the run lock, a .qmail file's lock, a
// temporary file) stands in its way.
#include "restore_robust_fixture.h"

#include "kelto/unique_fd.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <random>
#include <sstream>

namespace kcptest {
namespace {

constexpr unsigned kMailboxes = 200;
constexpr unsigned kDomains = 8;
constexpr unsigned kSeed = 20261212;

constexpr char kSievectlPath[] = "/usr/local/kcp/admin/bin/sievectl";
constexpr char kSievectlCheckedPath[] = "/usr/local/kcp/admin/sbin/sievectl";
constexpr char kHooksyncPath[] = "/usr/lib/kelto-9.0/hooksync";
// Stands in for sievectl and hooksync in every run here (what they do has
// no bearing on the store or the .qmail files, and the real stand-ins are
// slow): counts their starts in the state tree and kills the restore,
// their parent, at the start numbered in kill-at (never for 0); every call
// succeeds. A count, not a clock, so a seed gives the same kill points on
// any machine.
constexpr char kKillingStandin[] = R"SH(state=/var/lib/kcp-standins
n=$(( $(cat "$state/starts") + 1 ))
echo "$n" > "$state/starts"
[ "$n" -ne "$(cat "$state/kill-at")" ] || kill -KILL "$PPID"
exit 0
)SH";
constexpr char kStarts[] = "/var/lib/kcp-standins/starts";
constexpr char kKillAt[] = "/var/lib/kcp-standins/kill-at";
// A final run waits at most this long, so a lock a killed run left held
// fails the test instead of hanging it.
constexpr char kFinalRunLimit[] = "120";

class RestoreInterrupted : public RobustRestoreTest {
protected:
    void SetUp() override
    {
        RobustRestoreTest::SetUp();
        sql(generated_panel_sql(kMailboxes, kDomains));
        write_generated_qmail_files(sandbox_, kMailboxes, kDomains);
    }

    // The store and .qmail files one uninterrupted run makes in a fresh
    // tree, and the number of sievectl and hooksync starts it needs.
    struct Reference {
        std::vector<std::string> registry;
        std::map<std::string, std::string> mailnames;
        std::size_t starts;
    };

    Reference reference_run()
    {
        Sandbox fresh;
        prepare_panel_tree(fresh);
        write_generated_qmail_files(fresh, kMailboxes, kDomains);
        RunResult r = run_counted(fresh, {kRestorePath});
        EXPECT_EQ(r.status, 0) << describe(r);
        return {registry_fingerprint(fresh), mailnames_state(fresh), std::stoul(fresh.read_file(kStarts))};
    }

    // Runs argv in box with the counting stand-in, which kills the restore
    // at the kill_at-th start of sievectl or hooksync (0: never).
    static RunResult run_counted(Sandbox &box, const std::vector<std::string> &argv, std::size_t kill_at = 0)
    {
        box.write_file(kStarts, "0\n");
        box.write_file(kKillAt, std::to_string(kill_at) + "\n");
        const std::string killer = host_script(box, "killing-standin", kKillingStandin);
        // The settings step looks for sievectl under admin/sbin too.
        return run_in(box, argv, {{killer, kSievectlPath}, {killer, kSievectlCheckedPath}, {killer, kHooksyncPath}},
                      false);
    }

    int run_killed_at_start(std::size_t kill_at) { return run_counted(sandbox_, {kRestorePath}, kill_at).status; }

    // Runs the restore in sandbox_ and kills it after seconds.
    int run_killed_after(double seconds)
    {
        std::ostringstream delay;
        delay << seconds;
        return run_counted(sandbox_, {"/usr/bin/timeout", "-s", "KILL", delay.str(), kRestorePath}).status;
    }

    RunResult final_run() { return run_counted(sandbox_, {"/usr/bin/timeout", kFinalRunLimit, kRestorePath}); }

    void expect_like(const Reference &reference, const std::string &context)
    {
        EXPECT_EQ(line_differences(registry_fingerprint(sandbox_), reference.registry), "") << context;
        EXPECT_EQ(line_differences(mailnames_state(sandbox_), reference.mailnames), "") << context;
    }
};

TEST_F(RestoreInterrupted, KilledRunsThenOneFullRunEqualAnUninterruptedRun)
{
    // At least a settings start per mailbox with a spam-filter record and a
    // refresh per domain: kill points between most steps.
    const Reference reference = reference_run();
    ASSERT_GT(reference.starts, kDomains);

    std::mt19937 random(kSeed);
    std::ostringstream kills;
    // Kills at child starts reach every step between two registry changes;
    // kills on a clock also land inside a .qmail edit or a handler's
    // creation.
    std::uniform_int_distribution<std::size_t> start(1, reference.starts);
    for (int i = 0; i < 5; ++i) {
        const std::size_t at = start(random);
        const int status = run_killed_at_start(at);
        kills << "killed at start " << at << ": status " << status << "\n";
        // A run over a partly restored tree starts no hooksync for the
        // handlers already right, so it may end before the kill point.
        if (status == 0) {
            EXPECT_LT(std::stoul(sandbox_.read_file(kStarts)), at) << kills.str();
        } else {
            EXPECT_EQ(status, 128 + SIGKILL) << kills.str();
        }
    }
    std::uniform_real_distribution<double> delay(0.05, 1.5);
    for (int i = 0; i < 3; ++i) {
        const double seconds = delay(random);
        kills << "killed after " << seconds << " s: status " << run_killed_after(seconds) << "\n";
    }

    RunResult r = final_run();
    ASSERT_EQ(r.status, 0) << kills.str() << describe(r);
    expect_like(reference, kills.str());
}

// What a kill inside a step leaves behind, made directly: each row is one
// moment at which SIGKILL can hit, and a full run afterwards must end like
// an uninterrupted one.
TEST_F(RestoreInterrupted, RemainsOfAKilledStepDoNotOutliveTheNextRun)
{
    const Reference reference = reference_run();
    const std::string info = std::string(kStore) + "/info/";
    const std::string qmail = std::string(kMailnames) + "/domain2.test/user1/.qmail";
    // Inside a .qmail edit: the temporary file is written, not yet renamed.
    sandbox_.write_file(qmail + ".tmp", "|/usr/local/kcp/handlers/chain\n", 0600);
    // Inside a creation: the record directory with only some of its files
    // (the executable link comes first, the target last).
    sandbox_.make_dir(info + "10-spam-Kill01", 0700);
    sandbox_.write_file(info + "10-spam-Kill02/hook", "before-local\n");
    sandbox_.write_file(info + "10-spam-Kill03/hook", "before-local\n");
    sandbox_.write_file(info + "10-spam-Kill03/context", "context\n");
    sandbox_.write_file(info + "10-spam-Kill03/handler-type", "recipient\n");
    sandbox_.write_file(info + "10-spam-Kill04/hook", "before-local\n");
    sandbox_.write_file(info + "10-spam-Kill04/context", "context\n");
    sandbox_.write_file(info + "10-spam-Kill04/handler-type", "recipient\n");
    ASSERT_EQ(symlink("/usr/local/kcp/handlers/hooks/spam", sandbox_.host_path(info + "10-spam-Kill04/executable").c_str()),
              0);
    // Inside an activation: the activity directory made, the marker not.
    sandbox_.make_dir(std::string(kStore) + "/before-local/recipient/user5@domain6.test");
    // The lock files of a killed run: present, held by nobody.
    ASSERT_EQ(run_killed_at_start(40), 128 + SIGKILL);

    RunResult r = final_run();
    ASSERT_EQ(r.status, 0) << describe(r);
    expect_like(reference, "after planted remains");
}

// Two restores started together, several times, in one sandbox: the second
// waits for the first one's run lock (no message) and then finds every
// handler the first made; both end with 0 and the store is the reference.
TEST_F(RestoreInterrupted, TwoRunsAtOnceMakeOneHandlerPerRecipient)
{
    const Reference reference = reference_run();
    const std::string restore = std::string("'") + kRestorePath + "'";
    const std::string both = restore + " & first=$!\n" + restore + " ; second=$?\nwait $first; echo \"statuses $? $second\"\n";
    for (int round = 0; round < 2; ++round) {
        RunResult r = run_counted(sandbox_, {"/bin/sh", "-c", both});
        EXPECT_NE(r.out.find("statuses 0 0\n"), std::string::npos) << "round " << round << "\n" << describe(r);
        EXPECT_EQ(line_differences(registry_fingerprint(sandbox_), reference.registry), "") << "round " << round;
    }
    EXPECT_EQ(line_differences(mailnames_state(sandbox_), reference.mailnames), "");
}

// A daemon that sievectl "restart" leaves running inherits the restore's
// descriptors; the run lock must not be one of them, or the next restore
// would wait for the daemon to end.
TEST_F(RestoreInterrupted, ADaemonStartedByTheRestartDoesNotHoldTheRunLock)
{
    const std::string daemonising = host_script(sandbox_, "sievectl-daemon",
                                                "[ \"$1\" != restart ] || sleep 300 >/dev/null 2>&1 &\nexit 0\n");
    const std::string restore = std::string("'") + kRestorePath + "'";
    const std::string twice = restore + " && /usr/bin/timeout 60 " + restore + "; echo \"status $?\"\n";
    RunResult r = run_in(sandbox_, {"/bin/sh", "-c", twice}, {{daemonising, kSievectlPath}});
    EXPECT_NE(r.out.find("status 0\n"), std::string::npos) << describe(r);
}

}  // namespace
}  // namespace kcptest

namespace kcptest {
namespace {

class RestoreUnfinishedRecords : public RobustRestoreTest {
protected:
    void SetUp() override
    {
        RobustRestoreTest::SetUp();
        sql(generated_panel_sql(3, 1));
    }
};

// A half-made record whose creator is still at work holds its directory's
// lock: the restore leaves it alone, and removes it once the lock is free
// (its creator gone) and it is still half-made.
TEST_F(RestoreUnfinishedRecords, OnlyRecordsNobodyIsBuildingAreRemoved)
{
    const std::string info = std::string(kStore) + "/info/";
    sandbox_.write_file(info + "10-spam-Dead01/hook", "before-local\n");
    sandbox_.write_file(info + "10-spam-Busy01/hook", "before-local\n");
    // Not the spam template: someone else's, left alone.
    sandbox_.write_file(info + "10-antispam-Dead02/hook", "before-local\n");
    kelto::UniqueFd busy(open(sandbox_.host_path(info + "10-spam-Busy01").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(busy.valid());
    ASSERT_EQ(flock(busy.get(), LOCK_EX), 0);

    RunResult r = run_in(sandbox_, {kRestorePath});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.err.find("Removed unfinished handler record '10-spam-Dead01'"), std::string::npos) << describe(r);
    std::vector<std::string> records = sandbox_.list_dir(std::string(kStore) + "/info");
    EXPECT_EQ(std::count(records.begin(), records.end(), "10-spam-Dead01"), 0);
    EXPECT_EQ(std::count(records.begin(), records.end(), "10-spam-Busy01"), 1);
    EXPECT_EQ(std::count(records.begin(), records.end(), "10-antispam-Dead02"), 1);
    // 3 mailboxes, user1's alias, user2's two, and the two left alone.
    EXPECT_EQ(records.size(), 3u + 1u + 2u + 2u);

    busy.reset();
    r = run_in(sandbox_, {kRestorePath});
    ASSERT_EQ(r.status, 0) << describe(r);
    records = sandbox_.list_dir(std::string(kStore) + "/info");
    EXPECT_EQ(std::count(records.begin(), records.end(), "10-spam-Busy01"), 0);
}

}  // namespace
}  // namespace kcptest
