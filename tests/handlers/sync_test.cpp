// The store synchronisation: run with exactly "refresh" after changes when
// the utility is an owner-executable regular file, skipped otherwise, and
// its failure never changes a result; once per operation, and once per
// batch of operations.
#include "store_fixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kcptest::exists;
using kcptest::kHook;
using kcptest::kHooksync;
using testing::Each;
using testing::ElementsAre;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The double records its own path before its arguments, so a correct run reads as the utility's
// path followed by the single word refresh.
const std::string kRefresh = std::string(kHooksync) + " refresh";

// An empty subclass, so these tests get their own suite name and use StoreTest's SetUp and
// TearDown.
class HandlerSync : public kcptest::StoreTest {};

}  // namespace

TEST_F(HandlerSync, EachChangeRunsTheUtilityWithRefreshAndNothingElseDoes)
{
    install_hooksync(0);
    std::string name;
    std::string inactive;
    // The steps share name and inactive through reference captures, so each one works on the
    // handler an earlier step looked up. Each step returns 0 on success, and an IS_ACTIVE answer
    // of 1 or 0 is turned into 0 when it is the expected one.
    const std::function<int()> steps[] = {
        [&] { return handler_create("spam", "recipient", "a@b", kcptest::kSpamProgram, "context", kHook, "10",
                                    HANDLER_ACTIVATE); },
        [&] { name = handler_find("spam", "recipient", "a@b", kHook).value_or(""); return 0; },
        [&] { return handler_action(name.c_str(), nullptr, HANDLER_IS_ACTIVE) == 1 ? 0 : -1; },
        [&] { return handler_action(name.c_str(), nullptr, HANDLER_ACTIVATE); },
        [&] { return handler_action(name.c_str(), nullptr, HANDLER_DEACTIVATE); },
        [&] { return handler_action(name.c_str(), nullptr, HANDLER_DEACTIVATE); },
        [&] { return handler_action(name.c_str(), nullptr, HANDLER_IS_ACTIVE) == 0 ? 0 : -1; },
        [&] { return handler_action(name.c_str(), nullptr, HANDLER_ACTIVATE); },
        [&] { return handler_remove(name.c_str()); },
        [&] { return handler_create("spam", "recipient", "c@d", kcptest::kSpamProgram, "context", kHook, "10",
                                    HANDLER_DEACTIVATE); },
        [&] { inactive = handler_find("spam", "recipient", "c@d", kHook).value_or(""); return 0; },
        [&] { return handler_action(inactive.c_str(), nullptr, HANDLER_DEACTIVATE); },
        [&] { return handler_remove(inactive.c_str()); },
    };
    // create+activate: 1; lookups: 0; activating the active handler: 0;
    // deactivate: 1, again: 0; activate: 1; remove: its deactivation and
    // the record's removal, together: 1; creating an inactive handler: 1
    // (the new record); deactivating it: 0; removing it: 1.
    const std::size_t expected_runs[] = {1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1};
    // Keeps the two tables the same length, so a step added without its expected count does not
    // compile.
    static_assert(std::size(expected_runs) == std::size(steps));
    std::size_t total = 0;
    // Checking the running sum after every step pins an extra or missing run to the step that
    // caused it. After step 4, the first deactivation, the total must be 1+0+0+0+1 = 2; after the
    // last step it must be 6.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i](), 0);
        total += expected_runs[i];
        EXPECT_EQ(hooksync_calls().size(), total);
    }
    // Beyond the count, every run must carry exactly the one argument.
    EXPECT_THAT(hooksync_calls(), Each(kRefresh));
}

TEST_F(HandlerSync, AnInactiveHandlersLeftoverActivityDirectoryGoesWithASync)
{
    install_hooksync(0);
    const std::string name = make_handler("recipient", "a@b", HANDLER_DEACTIVATE);
    // The marker's parent, .../before-local/recipient/a@b, is the activity directory an active
    // handler would use.
    const std::string dir = fs::path(marker(kHook, "recipient", "a@b", name)).parent_path();
    // Left empty by an activation that died before its marker.
    fs::create_directories(dir);
    // Taken after the creation's own run, so only the deactivation is measured.
    const std::size_t syncs = hooksync_calls().size();
    // Deactivating an already inactive handler runs nothing in the test above; here, removing the
    // leftover directory is a change and costs one run.
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_DEACTIVATE), 0);
    EXPECT_FALSE(exists(dir));
    EXPECT_EQ(hooksync_calls().size(), syncs + 1);
}

TEST_F(HandlerSync, AnActivationRepairsWhatIsNoEmptyMarker)
{
    install_hooksync(0);
    const std::string name = make_handler("recipient", "a@b", HANDLER_ACTIVATE);
    const std::string marker_path = marker(kHook, "recipient", "a@b", name);
    // Gives the marker content. Until now, activating an active handler counted as no change.
    std::ofstream(marker_path) << "left by someone\n";
    const std::size_t syncs = hooksync_calls().size();
    // The activation empties the marker again, which is a change, so exactly one run follows.
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_ACTIVATE), 0);
    EXPECT_EQ(fs::file_size(marker_path), 0u);
    EXPECT_EQ(hooksync_calls().size(), syncs + 1);
}

TEST_F(HandlerSync, SkippedUnlessAnOwnerExecutableRegularFile)
{
    struct Case {
        const char *what;
        std::function<void()> place;
    };
    // The cases are: no file, a file without execute bits, a file executable only by group and
    // others (owner bit clear), and a directory at the utility's path.
    const Case cases[] = {
        {"absent", [] {}},
        {"not executable", [] { install_hooksync(0, 0644); }},
        {"executable by group and others only", [] { install_hooksync(0, 0055); }},
        {"a directory", [] { fs::create_directories(kHooksync); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.place();
        // Clearing the log after placing means only messages from the operations below are
        // checked.
        clear_log();
        const std::string name = make_handler("recipient", "a@b", HANDLER_ACTIVATE);
        EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_REMOVE), 0);
        // Both the removal and this explicit call would run the utility if it qualified.
        handler_store_sync();
        EXPECT_EQ(hooksync_calls(), Lines{});
        // No run and no log line: a skip is silent.
        EXPECT_EQ(log_.texts(), Lines{});
        // remove_all also handles the directory case, so the next case starts with the path
        // absent.
        fs::remove_all(kHooksync);
    }
}

TEST_F(HandlerSync, AFailedRunIsLoggedAndChangesNoResult)
{
    // Status 3 also makes the double write "refresh failed" to stderr.
    install_hooksync(3);
    int result = -1;
    // Capturing keeps the double's stderr out of the test output and available for the check at
    // the end.
    kcptest::Captured streams = kcptest::capture_std_streams([&] {
        result = handler_create("spam", "recipient", "a@b", kcptest::kSpamProgram, "context", kHook, "10",
                                HANDLER_ACTIVATE);
    });
    EXPECT_EQ(result, 0);
    const std::string name = handler_find("spam", "recipient", "a@b", kHook).value_or("");
    EXPECT_TRUE(exists(marker(kHook, "recipient", "a@b", name)));
    EXPECT_THAT(hooksync_calls(), ElementsAre(kRefresh));
    // Exactly one line, at error level, for the failed refresh.
    EXPECT_THAT(log_.lines(), ElementsAre(kcptest::LogLine{LOG_ERR, "Cannot sync tmps storage to fs"}));
    // The utility's own words are shown, as for any failed utility run.
    EXPECT_THAT(streams.err, testing::HasSubstr("refresh failed"));
}

// Operations that change the store in several steps refresh once, at their
// end, when every step is on disk.
TEST_F(HandlerSync, AnOperationOfSeveralStepsRefreshesOnce)
{
    install_hooksync(0);
    struct Case {
        const char *what;
        std::function<int(const std::string &active, const std::string &inactive)> operation;
    };
    const Case cases[] = {
        {"HANDLER_REMOVE of an active handler",
         [](const std::string &active, const std::string &) {
             return handler_action(active.c_str(), nullptr, HANDLER_REMOVE);
         }},
        {"handler_remove of an active handler",
         [](const std::string &active, const std::string &) { return handler_remove(active.c_str()); }},
        {"HANDLER_MOVE",
         [](const std::string &active, const std::string &) {
             return handler_action(active.c_str(), "moved@b", HANDLER_MOVE);
         }},
        {"HANDLER_COPY",
         [](const std::string &, const std::string &inactive) {
             return handler_action(inactive.c_str(), "copied@b", HANDLER_COPY);
         }},
        {"handler_update",
         [](const std::string &, const std::string &) {
             return handler_update("spam", "recipient", "a@b", nullptr, "new context", kHook, nullptr);
         }},
        {"template action over both",
         [](const std::string &, const std::string &) { return handlers_template_action("spam", HANDLER_ACTIVATE); }},
        {"domain rename over both",
         [](const std::string &, const std::string &) { return handlers_mailname_action("b", "c", HANDLER_MOVE); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh active a@b and inactive i@b, so operations over both
        // handle two handlers.
        const std::string active = make_handler("recipient", "a@b", HANDLER_ACTIVATE);
        const std::string inactive = make_handler("recipient", "i@b", HANDLER_DEACTIVATE);
        // Taken after the two creations, so their own runs are not counted.
        const std::size_t before = hooksync_calls().size();
        EXPECT_EQ(c.operation(active, inactive), 0);
        // One run for the whole operation, however many steps it took.
        EXPECT_EQ(hooksync_calls().size(), before + 1);
        // Cleanup must succeed before the next case makes a@b and i@b again, hence ASSERT. Its own
        // run falls before the next baseline.
        ASSERT_EQ(handlers_template_action("all", HANDLER_REMOVE), 0);
    }
}

// Inside a batch nothing runs; its end refreshes once when anything changed
// and never when nothing did. Nested batches act at the outermost end.
TEST_F(HandlerSync, ABatchRefreshesOnceAtItsEndWhenTheStoreChanged)
{
    install_hooksync(0);
    // Made once, outside any batch, and kept through every case; the cases leave them in the state
    // they found them.
    const std::string active = make_handler("recipient", "a@b", HANDLER_ACTIVATE);
    const std::string inactive = make_handler("recipient", "i@b", HANDLER_DEACTIVATE);
    struct Case {
        const char *what;
        std::function<void()> steps;
        std::size_t runs_at_end;
    };
    const Case cases[] = {
        {"creations, an activation and a removal",
         [&] {
             make_handler("recipient", "c@d", HANDLER_ACTIVATE);
             make_handler("recipient", "e@f", HANDLER_DEACTIVATE);
             EXPECT_EQ(handler_action(inactive.c_str(), nullptr, HANDLER_ACTIVATE), 0);
             // Activating and then deactivating i@b leaves it as before, so later cases can rely
             // on it being inactive.
             EXPECT_EQ(handler_action(inactive.c_str(), nullptr, HANDLER_DEACTIVATE), 0);
             // "?" makes a failed lookup fail the removal instead of passing an empty name.
             EXPECT_EQ(handler_remove(handler_find("spam", "recipient", "c@d", kHook).value_or("?").c_str()), 0);
         },
         1},
        {"actions that change nothing",
         [&] {
             EXPECT_EQ(handler_action(active.c_str(), nullptr, HANDLER_ACTIVATE), 0);
             EXPECT_EQ(handler_action(inactive.c_str(), nullptr, HANDLER_DEACTIVATE), 0);
             EXPECT_EQ(handler_action(active.c_str(), nullptr, HANDLER_IS_ACTIVE), 1);
             // Moving a@b onto its own target, and copying i@b to a@b where a handler already
             // sits, both return 0 and count as no change.
             EXPECT_EQ(handler_action(active.c_str(), "a@b", HANDLER_MOVE), 0);
             EXPECT_EQ(handler_action(inactive.c_str(), "a@b", HANDLER_COPY), 0);
             // Writing the hook parameter its current value is no change either.
             EXPECT_EQ(handler_put_param(record(active).c_str(), "hook", kHook), 0);
         },
         0},
        {"a nested batch that changed the store",
         [&] {
             {
                 // Nested inside the loop's batch; its end only hands the change on to the outer
                 // end.
                 kelto::handlers::StoreBatch inner;
                 make_handler("recipient", "g@h", HANDLER_ACTIVATE);
             }
             EXPECT_EQ(hooksync_calls().size(), 0u);  // the inner end is not the outermost
         },
         1},
        {"a failed creation",
         [&] {
             (void)kcptest::capture_std_streams([] {
                 // A missing program makes the creation return -1 and leaves nothing to refresh.
                 // The capture swallows its error output.
                 EXPECT_EQ(handler_create("spam", "recipient", "x@y", "/missing", "context", kHook, "10",
                                          HANDLER_ACTIVATE),
                           -1);
             });
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case counts from an empty journal.
        std::filesystem::remove(kcptest::kHooksyncCalls);
        {
            // The refresh happens when batch is destroyed at the closing brace, so the check
            // inside the scope sees none.
            kelto::handlers::StoreBatch batch;
            c.steps();
            EXPECT_EQ(hooksync_calls().size(), 0u);
        }
        EXPECT_THAT(hooksync_calls(), testing::SizeIs(c.runs_at_end));
        EXPECT_THAT(hooksync_calls(), Each(kRefresh));
    }
    // After the batch, each change is refreshed on its own again.
    EXPECT_EQ(handler_action(active.c_str(), nullptr, HANDLER_DEACTIVATE), 0);
    EXPECT_EQ(handler_action(active.c_str(), nullptr, HANDLER_ACTIVATE), 0);
    // Two runs, because the journal was last emptied before the failed-creation case, which ran
    // none.
    EXPECT_EQ(hooksync_calls().size(), 2u);
}

// A marked batch keeps its mark in the store's root from its start until
// its refresh ran; a process that dies inside it leaves the mark, and the
// next caller hands the changes on.
TEST_F(HandlerSync, AMarkedBatchLeavesItsMarkUntilItsRefreshRan)
{
    using kelto::handlers::RefreshMark;
    using kelto::handlers::StoreBatch;
    // The mark's path in the store's root, which the steps below check directly.
    const std::string mark = std::string(kelto::handlers::kStoreRoot) + "/" + kelto::handlers::kRefreshPendingMark;
    install_hooksync(0);

    // Changed or not: the mark goes with a batch that ended well.
    for (bool change : {true, false}) {
        SCOPED_TRACE(change);
        std::filesystem::remove(kcptest::kHooksyncCalls);
        {
            StoreBatch batch(RefreshMark::kept);
            // A kept mark exists from construction on, before any change.
            EXPECT_TRUE(exists(mark));
            if (change) {
                make_handler("recipient", "a@b", HANDLER_ACTIVATE);
            }
        }
        EXPECT_FALSE(exists(mark));
        EXPECT_EQ(hooksync_calls().size(), change ? 1u : 0u);
        // With the mark gone nothing is pending, so the call returns false and runs nothing.
        EXPECT_FALSE(handler_store_sync_pending());
    }
    // An unmarked batch leaves none.
    {
        StoreBatch batch;
        EXPECT_FALSE(exists(mark));
    }

    // A failed refresh keeps the mark; the next caller tries again.
    install_hooksync(3);
    std::filesystem::remove(kcptest::kHooksyncCalls);
    (void)kcptest::capture_std_streams([&] {
        // Captured because the failing double writes to stderr.
        StoreBatch batch(RefreshMark::kept);
        make_handler("recipient", "c@d", HANDLER_ACTIVATE);
    });
    // The refresh failed at the batch's end, so the mark stays.
    EXPECT_TRUE(exists(mark));
    install_hooksync(0);
    // The call finds the mark, runs the now-succeeding refresh, removes the mark and returns true.
    EXPECT_TRUE(handler_store_sync_pending());
    EXPECT_FALSE(exists(mark));
    // The failed run at the batch's end plus this retry, both since the journal was emptied.
    EXPECT_EQ(hooksync_calls().size(), 2u);

    // A process killed inside the batch, after its change.
    std::filesystem::remove(kcptest::kHooksyncCalls);
    // SIGKILL ends the child before the batch's destructor can run, like a crash between the
    // change and its refresh.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        StoreBatch batch(RefreshMark::kept);
        make_handler("recipient", "e@f", HANDLER_ACTIVATE);
        raise(SIGKILL);
    }
    int status = 0;
    // The parent waits and confirms that the child ended by a signal rather than by returning into
    // the test.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(exists(mark));
    // Nothing ran in the child, because its batch never ended.
    EXPECT_EQ(hooksync_calls().size(), 0u);
    // The next caller finds the mark and refreshes once; a second call finds nothing and runs
    // nothing.
    EXPECT_TRUE(handler_store_sync_pending());
    EXPECT_EQ(hooksync_calls().size(), 1u);
    EXPECT_FALSE(handler_store_sync_pending());
    EXPECT_EQ(hooksync_calls().size(), 1u);
}
