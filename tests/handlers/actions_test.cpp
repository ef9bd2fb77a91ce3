// The six action codes on active and inactive handlers, the prelude that
// reads the record, and the exit step that removes emptied activity
// directories.
#include "store_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <sys/stat.h>

using kcptest::entries;
using kcptest::exists;
using kcptest::kHook;
using kcptest::kInfo;
using kcptest::kStore;
using kcptest::read_file;
using kcptest::store_snapshot;
using kcptest::tree_snapshot;
using kcptest::write_file;
using testing::ElementsAre;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Directory of the recipient type below the before-local hook. The tests expect each active
// recipient handler's marker at kRecipientDir/target/name, and check whether target directories
// below it come and go.
const std::string kRecipientDir = std::string(kStore) + "/before-local/recipient";

// Fixture that adds one helper to StoreTest, fixing the type to recipient and the hook to kHook.
class HandlerActions : public kcptest::StoreTest {
protected:
    // Path at which an active recipient handler named name is expected to have its marker for
    // target. It is built by the fixture's marker helper.
    static std::string user_marker(const char *target, const std::string &name)
    {
        return marker(kHook, "recipient", target, name);
    }
};

}  // namespace

TEST_F(HandlerActions, ActivateAndDeactivateOnEitherState)
{
    // Starts inactive, so no target directory exists yet.
    const std::string name = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    const std::string marker_path = user_marker("user1@domain1", name);

    // HANDLER_IS_ACTIVE reports through the return value: 0 here for inactive, and 1 after
    // activation below.
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_IS_ACTIVE), 0);
    // Deactivating a handler that is already inactive is not an error, and it creates nothing.
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_DEACTIVATE), 0);  // already inactive
    EXPECT_FALSE(exists(kRecipientDir + "/user1@domain1"));

    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_ACTIVATE), 0);
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_IS_ACTIVE), 1);
    // Writing into the marker lets the next step show that activating again truncates the marker
    // rather than failing or leaving it as it was.
    write_file(marker_path, "something");
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_ACTIVATE), 0);  // already active: emptied
    EXPECT_EQ(read_file(marker_path), "");

    // The last active handler of a target takes its directory along; the
    // hook's type directory stays.
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_DEACTIVATE), 0);
    EXPECT_FALSE(exists(marker_path));
    EXPECT_FALSE(exists(kRecipientDir + "/user1@domain1"));
    EXPECT_TRUE(exists(kRecipientDir));
    // Nothing in the whole sequence is logged.
    EXPECT_EQ(log_.texts(), Lines{});
}

// Two active handlers share one target directory, each with its own marker named after the
// handler. Deactivating one must leave the directory and the other marker in place.
TEST_F(HandlerActions, AnActivityDirectoryStaysWhileAnotherHandlerIsActiveThere)
{
    const std::string spam = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE, "spam");
    const std::string antivirus = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE, "antivirus");
    EXPECT_EQ(handler_action(spam.c_str(), nullptr, HANDLER_DEACTIVATE), 0);
    EXPECT_THAT(entries(kRecipientDir + "/user1@domain1"), ElementsAre(antivirus));
}

// Covers both starting states and both ways of removing: the action code and handler_remove. Each
// of the four runs must leave the record table and the type directory empty. Each run starts from
// an empty store because the previous one removed everything.
TEST_F(HandlerActions, RemoveTakesMarkerRecordAndEmptiedDirectory)
{
    for (unsigned state : {HANDLER_ACTIVATE, HANDLER_DEACTIVATE}) {
        for (bool by_code : {true, false}) {
            SCOPED_TRACE(std::to_string(state) + (by_code ? " code 1" : " handler_remove"));
            const std::string name = make_handler("recipient", "user1@domain1", state);
            EXPECT_EQ(by_code ? handler_action(name.c_str(), nullptr, HANDLER_REMOVE) : handler_remove(name.c_str()), 0);
            EXPECT_EQ(entries(kInfo), Lines{});
            EXPECT_EQ(entries(kRecipientDir), Lines{});
        }
    }
}

// Codes 0, 7 and 4096 are outside the known set. Each must return -1 and log exactly one line. The
// hook sync must still run once, and the exit step must still remove an empty target directory.
TEST_F(HandlerActions, UnknownCodesFailButStillRunTheExitStep)
{
    install_hooksync(0);
    const std::string name = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    for (unsigned code : {0u, 7u, 4096u}) {
        SCOPED_TRACE(code);
        // An empty activity directory, left by someone else.
        fs::create_directories(kRecipientDir + "/user1@domain1");
        clear_log();
        // Counting before the call lets the check below require exactly one more sync per call.
        const std::size_t syncs = hooksync_calls().size();
        EXPECT_EQ(handler_action(name.c_str(), nullptr, code), -1);
        EXPECT_EQ(log_.texts(), Lines{"UKNOWN ACTION " + std::to_string(code) + " requested for handler " + name});
        EXPECT_EQ(hooksync_calls().size(), syncs + 1);
        EXPECT_FALSE(exists(kRecipientDir + "/user1@domain1"));
    }
    // A failed unknown code leaves the record itself untouched.
    EXPECT_EQ(entries(kInfo), Lines{name});
}

// Records broken at successive points of the prelude's reading order: no record at all, no
// handler-type file, an invalid type, no hook file, and no file for the type's target parameter.
// Every code from 0 to 7 fails on each record with the same messages. The store stays unchanged
// and no hook sync runs, so the prelude runs before any code is looked at.
TEST_F(HandlerActions, TheRecordIsReadBeforeAnyCode)
{
    fs::create_directories(record("10-spam-nofile"));
    fs::create_directories(record("10-spam-badtype"));
    write_file(record("10-spam-badtype") + "/handler-type", "mailbox\n");
    // From here on the type is valid, so reading goes on to the hook.
    fs::create_directories(record("10-spam-nohook"));
    write_file(record("10-spam-nohook") + "/handler-type", "sender\n");
    // Type and hook are both present, so the missing piece is the target parameter, which is named
    // after the type.
    fs::create_directories(record("10-spam-notarget"));
    write_file(record("10-spam-notarget") + "/handler-type", "sender\n");
    write_file(record("10-spam-notarget") + "/hook", "before-local\n");
    struct Case {
        const char *name;
        Lines messages;
    };
    const Case cases[] = {
        {"10-spam-missing",
         {"No such parameter 'handler-type' for handler '10-spam-missing'",
          "Unable to fetch 'handler-type' parameter value for handler '10-spam-missing'"}},
        {"10-spam-nofile",
         {"No such parameter 'handler-type' for handler '10-spam-nofile'",
          "Unable to fetch 'handler-type' parameter value for handler '10-spam-nofile'"}},
        {"10-spam-badtype", {"Invalid handler type 'mailbox' for handler '10-spam-badtype'"}},
        {"10-spam-nohook",
         {"No such parameter 'hook' for handler '10-spam-nohook'",
          "Unable to fetch 'hook' parameter value for handler '10-spam-nohook'"}},
        {"10-spam-notarget",
         {"No such parameter 'sender' for handler '10-spam-notarget'",
          "Unable to fetch 'sender' parameter value for handler '10-spam-notarget'"}},
    };
    // Installed so that any sync would be recorded, and the final check can require none.
    install_hooksync(0);
    const Lines before = store_snapshot();
    for (const Case &c : cases) {
        for (unsigned code = 0; code <= 7; ++code) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            clear_log();
            EXPECT_EQ(handler_action(c.name, "user2@domain1", code), -1);
            EXPECT_EQ(log_.texts(), c.messages);
        }
    }
    EXPECT_EQ(store_snapshot(), before);
    EXPECT_EQ(hooksync_calls(), Lines{});
}

// The stored type is capitalized, yet activation still puts the marker under the lowercase
// recipient directory.
TEST_F(HandlerActions, ATypeStoredInCapitalsIsAcceptedInTheTablesForm)
{
    const std::string name = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    write_file(record(name) + "/handler-type", "Recipient\n");
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_ACTIVATE), 0);
    EXPECT_TRUE(exists(user_marker("user1@domain1", name)));
}

// A non-empty directory where the marker belongs makes the unlink fail with EISDIR. The
// deactivation returns -1, logs the errno text, and skips the hook sync that the exit step would
// run.
TEST_F(HandlerActions, AFailedUnlinkIsReportedWithoutTheExitStep)
{
    install_hooksync(0);
    const std::string name = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    // Something that unlink cannot remove where the marker belongs.
    fs::create_directories(user_marker("user1@domain1", name) + "/inside");
    const std::size_t syncs = hooksync_calls().size();
    clear_log();
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_DEACTIVATE), -1);
    EXPECT_EQ(log_.texts(), Lines{"Unable to remove hook 'before-local' from directory '" + kRecipientDir +
                                  "/user1@domain1': Is a directory"});
    EXPECT_EQ(hooksync_calls().size(), syncs);
    // Removal stops at the failed deactivation: the record stays.
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_REMOVE), -1);
    EXPECT_EQ(handler_remove(name.c_str()), -1);
    EXPECT_EQ(entries(kInfo), Lines{name});
}

// Copies an inactive handler whose executable is a symlink to the real program. The copy is active
// at the new, lowercased target and keeps the original's priority and context. The original stays
// as it was.
TEST_F(HandlerActions, CopyMakesAnActiveHandlerForTheNewTarget)
{
    // The copy links to the program itself, not through the old link.
    const std::string program = std::string(kStore) + "/hooks/spam-real";
    write_file(program, "#!/bin/sh\n");
    const std::string alias = std::string(kStore) + "/hooks/spam-alias";
    fs::create_symlink(program, alias);
    // The "7" argument shows up as the prefix of the copy's name, which the regex below checks.
    ASSERT_EQ(handler_create("spam", "recipient", "user1@domain1", alias.c_str(), "context", kHook, "7",
                             HANDLER_DEACTIVATE),
              0);
    const std::string name = entries(kInfo).at(0);

    // The target is given in mixed case; the lowercase lookup below finds it, so it was stored
    // lowercased.
    EXPECT_EQ(handler_action(name.c_str(), "User2@Domain1", HANDLER_COPY), 0);
    std::optional<std::string> copy = handler_find("spam", "recipient", "user2@domain1", kHook);
    ASSERT_TRUE(copy);
    EXPECT_THAT(*copy, testing::MatchesRegex("7-spam-[A-Za-z0-9]{6}"));
    // The copy's executable link resolves to the real program, not to the alias that the original
    // was created with.
    EXPECT_EQ(tree_snapshot(record(*copy)), (Lines{"context f 0644 [context\n]", "executable l " + program,
                                                    "handler-type f 0644 [recipient\n]", "hook f 0644 [before-local\n]",
                                                    "recipient f 0644 [user2@domain1\n]"}));
    EXPECT_TRUE(exists(user_marker("user2@domain1", *copy)));
    // The handler copied is unchanged, inactive as it was.
    EXPECT_THAT(entries(kRecipientDir), ElementsAre("user2@domain1"));
    EXPECT_EQ(handler_action(name.c_str(), nullptr, HANDLER_IS_ACTIVE), 0);

    // A target that has a handler of the template, type and hook already
    // (compared ignoring case) gets no second one.
    EXPECT_EQ(handler_action(name.c_str(), "USER2@domain1", HANDLER_COPY), 0);
    EXPECT_EQ(entries(kInfo).size(), 2u);
}

TEST_F(HandlerActions, MoveLeavesOneActiveHandlerAtTheNewTarget)
{
    // A moved inactive handler ends up as the single record, active at the new target. The old
    // record is gone from the table.
    const std::string inactive = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    EXPECT_EQ(handler_action(inactive.c_str(), "user2@domain1", HANDLER_MOVE), 0);
    std::optional<std::string> moved = handler_find("spam", "recipient", "user2@domain1", kHook);
    ASSERT_TRUE(moved);
    EXPECT_EQ(entries(kInfo), Lines{*moved});
    EXPECT_THAT(entries(kRecipientDir), ElementsAre("user2@domain1"));
    EXPECT_TRUE(exists(user_marker("user2@domain1", *moved)));

    // Onto a target that has one: the handler moved goes, the existing one stays.
    const std::string active = make_handler("recipient", "user3@domain1", HANDLER_ACTIVATE);
    EXPECT_EQ(handler_action(active.c_str(), "User2@Domain1", HANDLER_MOVE), 0);
    EXPECT_EQ(entries(kInfo), Lines{*moved});
    EXPECT_THAT(entries(kRecipientDir), ElementsAre("user2@domain1"));
}

// Moving a handler onto the target it already serves finds the handler
// itself as "the existing one": it must not then remove it.
TEST_F(HandlerActions, MoveOntoItsOwnTargetChangesNothing)
{
    // A targeted handler is moved onto its own target in other case, and a global handler is given
    // a target. Both return 0, and the full store snapshot is identical before and after.
    const std::string user = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE);
    const std::string global = make_handler("global", nullptr, HANDLER_DEACTIVATE);
    const Lines before = store_snapshot();
    EXPECT_EQ(handler_action(user.c_str(), "USER1@domain1", HANDLER_MOVE), 0);
    EXPECT_EQ(handler_action(global.c_str(), "user1@domain1", HANDLER_MOVE), 0);
    EXPECT_EQ(store_snapshot(), before);
}

// Both a null and an empty target are refused for copy and move. The log names the missing target
// parameter, and the store snapshot is unchanged.
TEST_F(HandlerActions, CopyAndMoveNeedATargetForATargetedHandler)
{
    const std::string name = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE);
    const Lines before = store_snapshot();
    for (unsigned code : {HANDLER_COPY, HANDLER_MOVE}) {
        for (const char *target : {static_cast<const char *>(nullptr), ""}) {
            clear_log();
            EXPECT_EQ(handler_action(name.c_str(), target, code), -1);
            EXPECT_THAT(log_.texts(), testing::Contains("HandlerTypeName parameter is not defined"));
        }
    }
    EXPECT_EQ(store_snapshot(), before);
}

// A record created with an empty context has no context file; it is copied
// and moved like any other, to a record without one.
TEST_F(HandlerActions, ARecordWithoutContextCanBeMoved)
{
    // An empty context argument produces a record without a context file. The moved record below
    // then has four entries.
    const std::string name = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE, "spam", kHook, "10", "");
    EXPECT_EQ(handler_action(name.c_str(), "user2@domain1", HANDLER_MOVE), 0);
    std::optional<std::string> moved = handler_find("spam", "recipient", "user2@domain1", kHook);
    ASSERT_TRUE(moved);
    EXPECT_EQ(entries(record(*moved)), (Lines{"executable", "handler-type", "hook", "recipient"}));
    EXPECT_EQ(entries(kInfo), Lines{*moved});
}

// Removing the program after creation makes the move fail before changing anything. The record
// stays in the table, and its marker stays at the old target.
TEST_F(HandlerActions, ACopyWhoseProgramIsGoneIsRefused)
{
    const std::string program = std::string(kStore) + "/hooks/vanishing";
    write_file(program, "#!/bin/sh\n");
    ASSERT_EQ(handler_create("spam", "recipient", "user1@domain1", program.c_str(), "context", kHook, "10",
                             HANDLER_ACTIVATE),
              0);
    const std::string name = entries(kInfo).at(0);
    fs::remove(program);
    clear_log();
    EXPECT_EQ(handler_action(name.c_str(), "user2@domain1", HANDLER_MOVE), -1);
    // The logged message ends with its own newline, unlike the other messages in these tests.
    EXPECT_THAT(log_.texts(), ElementsAre("Unable to get executable file name for handler\n"));
    EXPECT_EQ(entries(kInfo), Lines{name});
    EXPECT_TRUE(exists(user_marker("user1@domain1", name)));
}
