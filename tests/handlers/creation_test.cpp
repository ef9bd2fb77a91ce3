// Handler creation: the records and activity entries it leaves, byte for
// byte, and that a failed creation leaves nothing.
#include "store_fixture.h"

#include <gmock/gmock.h>
#include <sys/mount.h>
#include <unistd.h>

using kcptest::entries;
using kcptest::kHook;
using kcptest::kInfo;
using kcptest::kSpamProgram;
using kcptest::kStore;
using kcptest::kTestGroup;
using kcptest::lstat_of;
using kcptest::permissions;
using kcptest::tree_snapshot;
using kcptest::UmaskScope;
using testing::Contains;
using testing::ElementsAre;
using testing::MatchesRegex;

namespace {

using Lines = std::vector<std::string>;

// Runs the process with another effective group while alive, so that what
// the registry creates starts out with that group unless it sets its own.
class EffectiveGroupScope {
public:
    // Saves the current effective group, then switches to group. EXPECT is used so that a failed
    // switch is reported without aborting the test.
    explicit EffectiveGroupScope(gid_t group) : old_(getegid()) { EXPECT_EQ(setegid(group), 0); }
    // Restores the saved group when the scope ends.
    ~EffectiveGroupScope() { EXPECT_EQ(setegid(old_), 0); }

private:
    gid_t old_;
};

class HandlerCreation : public kcptest::StoreTest {};

}  // namespace

// Creates under kTestGroup, yet the hook directories are expected to end up with uid and gid 0. So
// their group does not come from the effective group.
TEST_F(HandlerCreation, WorkedExampleOfTheSpamHookIsReproducedExactly)
{
    std::string name;
    {
        EffectiveGroupScope group(kTestGroup);
        name = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE);
    }

    // The name is the priority, the template, and six alphanumeric characters.
    EXPECT_THAT(name, MatchesRegex("10-spam-[A-Za-z0-9]{6}"));
    EXPECT_THAT(entries(kInfo), ElementsAre(name));
    EXPECT_EQ(permissions(record(name)), 0755u);
    // Snapshot lines read: entry name, kind (f file, l symlink, d directory), mode, then the
    // content in brackets. Each parameter file holds its value plus a newline.
    EXPECT_EQ(tree_snapshot(record(name)), (Lines{
                                               "context f 0644 [context\n]",
                                               "executable l /usr/local/kcp/handlers/hooks/spam",
                                               "handler-type f 0644 [recipient\n]",
                                               "hook f 0644 [before-local\n]",
                                               "recipient f 0644 [user1@domain1\n]",
                                           }));
    const std::string hook_dir = std::string(kStore) + "/before-local";
    // The marker is an empty file named after the handler, in hook/type/target.
    EXPECT_EQ(tree_snapshot(hook_dir), (Lines{
                                           "recipient d 0755",
                                           "recipient/user1@domain1 d 0755",
                                           "recipient/user1@domain1/" + name + " f 0644 []",
                                       }));
    for (const std::string &dir : {hook_dir, hook_dir + "/recipient", hook_dir + "/recipient/user1@domain1"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(lstat_of(dir).st_uid, 0u);
        EXPECT_EQ(lstat_of(dir).st_gid, 0u);
    }
    EXPECT_EQ(handler_find("spam", "recipient", "user1@domain1", kHook), name);
}

// The umask is 077, yet the record directory and parameter files keep exact modes. The activity
// directory and marker follow the umask: 0755 & ~077 = 0700, and 0644 & ~077 = 0600.
TEST_F(HandlerCreation, RecordModesAreExactWhateverTheUmaskActivityEntriesFollowIt)
{
    UmaskScope mask(077);
    const std::string name = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE);
    EXPECT_EQ(permissions(record(name)), 0755u);
    for (const char *param : {"context", "handler-type", "hook", "recipient"}) {
        SCOPED_TRACE(param);
        EXPECT_EQ(permissions(record(name) + "/" + param), 0644u);
    }
    EXPECT_EQ(permissions(std::string(kStore) + "/before-local/recipient/user1@domain1"), 0700u);
    EXPECT_EQ(permissions(marker(kHook, "recipient", "user1@domain1", name)), 0600u);
}

// Types and targets are stored lowercased, and the context is stored verbatim, spaces included. An
// empty context writes no context file. A global handler stores an empty "global" file, ignores
// any target given, and keeps its marker directly in hook/global.
TEST_F(HandlerCreation, TypeTargetAndContextAreStoredInTheirCanonicalForms)
{
    struct Case {
        const char *type;
        const char *target;
        const char *context;
        Lines record;
        std::string activity_dir;  // below the hook
    };
    const Case cases[] = {
        {"RECIPIENT", "User1@Domain1", "",
         {"executable l /usr/local/kcp/handlers/hooks/spam", "handler-type f 0644 [recipient\n]",
          "hook f 0644 [before-local\n]", "recipient f 0644 [user1@domain1\n]"},
         "recipient/user1@domain1"},
        {"Sender-Domain", "Domain1", "  spaced  ",
         {"context f 0644 [  spaced  \n]", "executable l /usr/local/kcp/handlers/hooks/spam",
          "handler-type f 0644 [sender-domain\n]", "hook f 0644 [before-local\n]", "sender-domain f 0644 [domain1\n]"},
         "sender-domain/domain1"},
        {"global", "user1@domain1", "context",
         {"context f 0644 [context\n]", "executable l /usr/local/kcp/handlers/hooks/spam", "global f 0644 []",
          "handler-type f 0644 [global\n]", "hook f 0644 [before-local\n]"},
         "global"},
        {"GLOBAL", nullptr, "context",
         {"context f 0644 [context\n]", "executable l /usr/local/kcp/handlers/hooks/spam", "global f 0644 []",
          "handler-type f 0644 [global\n]", "hook f 0644 [before-local\n]"},
         "global"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string name = make_handler(c.type, c.target, HANDLER_ACTIVATE, "spam", kHook, "10", c.context);
        EXPECT_EQ(tree_snapshot(record(name)), c.record);
        EXPECT_TRUE(kcptest::exists(std::string(kStore) + "/before-local/" + c.activity_dir + "/" + name));
        // Removed so that each case starts from an empty store.
        ASSERT_EQ(handler_action(name.c_str(), nullptr, HANDLER_REMOVE), 0);
    }
}

// Reading a parameter trims surrounding blanks. An existing empty file reads as "", while a
// missing file reads as nullopt with one log line.
TEST_F(HandlerCreation, ParametersReadBackTrimmedAndAMissingOneIsReported)
{
    const std::string name = make_handler("global", nullptr, HANDLER_DEACTIVATE, "spam", kHook, "10", "");
    ASSERT_EQ(handler_put_param(record(name).c_str(), "note", " \t padded value \t "), 0);
    EXPECT_EQ(handler_get_param(name.c_str(), "note"), "padded value");
    EXPECT_EQ(handler_get_param(name.c_str(), "global"), "");
    clear_log();
    EXPECT_EQ(handler_get_param(name.c_str(), "context"), std::nullopt);
    EXPECT_EQ(log_.texts(), Lines{"No such parameter 'context' for handler '" + name + "'"});
    // Nothing at all is written for an empty value.
    EXPECT_EQ(handler_put_param(record(name).c_str(), "empty", ""), 0);
    EXPECT_EQ(handler_put_param(record(name).c_str(), "none", nullptr), 0);
    EXPECT_EQ(entries(record(name)), (Lines{"executable", "global", "handler-type", "hook", "note"}));
}

TEST_F(HandlerCreation, AnInactiveHandlerHasACompleteRecordAndNoActivityEntry)
{
    const std::string name = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    // Five entries: context, executable, handler-type, hook and the recipient target file.
    EXPECT_EQ(tree_snapshot(record(name)).size(), 5u);
    // No hook directory is created for an inactive handler.
    EXPECT_EQ(entries(kStore), (Lines{"hooks", "info", "spool"}));
}

TEST_F(HandlerCreation, TheFinalActionGivesTheResult)
{
    // With HANDLER_IS_ACTIVE as the final action, the creation returns 0.
    EXPECT_EQ(handler_create("spam", "recipient", "a@b", kSpamProgram, "context", kHook, "10", HANDLER_IS_ACTIVE), 0);
    // A final action that fails leaves the complete record it acted on.
    EXPECT_EQ(handler_create("spam", "recipient", "c@d", kSpamProgram, "context", kHook, "10", 7), -1);
    EXPECT_TRUE(logged("UKNOWN ACTION 7 requested for handler " + handler_find("spam", "recipient", "c@d", kHook).value_or("?")));
    EXPECT_EQ(entries(kInfo).size(), 2u);
}

TEST_F(HandlerCreation, RefusedArgumentsCreateNothing)
{
    struct Case {
        const char *type;
        const char *target;
        const char *executable;
        std::string message;
    };
    // Each case fails with exactly one log line. Nothing is created, not even a hook directory. An
    // empty target is refused the same way as a null one.
    const Case cases[] = {
        {"recipient", "a@b", "/usr/local/kcp/handlers/hooks/missing",
         "Unable to stat executable '/usr/local/kcp/handlers/hooks/missing': No such file or directory"},
        {nullptr, "a@b", kSpamProgram, "Handler type is invalid: (null)"},
        {"", "a@b", kSpamProgram, "Handler type is invalid: "},
        {"mailbox", "a@b", kSpamProgram, "Handler type is invalid: mailbox"},
        {"recipient", nullptr, kSpamProgram, "HandlerTypeName parameter is not defined"},
        {"recipient-domain", "", kSpamProgram, "HandlerTypeName parameter is not defined"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        clear_log();
        EXPECT_EQ(handler_create("spam", c.type, c.target, c.executable, "context", kHook, "10", HANDLER_ACTIVATE), -1);
        EXPECT_EQ(log_.texts(), Lines{c.message});
        EXPECT_EQ(entries(kStore), (Lines{"hooks", "info", "spool"}));
        EXPECT_EQ(entries(kInfo), Lines{});
    }
}

// A tmpfs with room for only so many files in the place of the record
// table: each step of a creation fails in turn as the room grows.
TEST_F(HandlerCreation, AFailureAtAnyStepLeavesNoPartialRecord)
{
    Lines failures;
    bool created = false;
    for (int inodes = 1; inodes < 16 && !created; ++inodes) {
        SCOPED_TRACE(inodes);
        const std::string options = "nr_inodes=" + std::to_string(inodes);
        ASSERT_EQ(mount("tmpfs", kInfo, "tmpfs", 0, options.c_str()), 0) << strerror(errno);
        clear_log();
        int result = 0;
        (void)kcptest::capture_std_streams([&] {
            result = handler_create("spam", "recipient", "a@b", kSpamProgram, "context", kHook, "10", HANDLER_DEACTIVATE);
        });
        if (result == 0) {
            created = true;
            // Six inodes: the record directory and its five entries.
            EXPECT_EQ(tree_snapshot(kInfo).size(), 6u);  // the record and its five entries
        } else {
            EXPECT_EQ(entries(kInfo), Lines{});
            failures.push_back(log_.texts().empty() ? "" : log_.texts().back());
        }
        // Detached unmount, so the next pass mounts over a clean kInfo.
        ASSERT_EQ(umount2(kInfo, MNT_DETACH), 0);
    }
    EXPECT_TRUE(created);
    // With too few inodes the record directory cannot be made; the logged name still carries the
    // unfilled XXXXXX template. With more room, creation gets further and fails while storing
    // parameters.
    EXPECT_THAT(failures, Contains(MatchesRegex("Unable to create directory /usr/local/kcp/handlers/info/"
                                                "10-spam-XXXXXX: No space left on device")));
    EXPECT_THAT(failures, Contains(MatchesRegex("Unable to store handler parameters into directory "
                                                "'/usr/local/kcp/handlers/info/10-spam-[A-Za-z0-9]{6}'")));
}
