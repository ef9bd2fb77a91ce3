// Values that become path components inside the store — handler name,
// template, priority, hook, type, target, parameter name — are refused when
// they are empty, hold "/" or are "." or "..": nothing outside the store is
// created, changed or removed, and nothing inside it either.
//
// The values lead at most two levels above the record table, so that even
// a regression stays inside the sandbox's private /usr/local/kcp tree.
#include "store_fixture.h"

#include <filesystem>
#include <functional>
#include <gmock/gmock.h>

using kcptest::kHook;
using kcptest::kSpamProgram;
using kcptest::tree_snapshot;
using kcptest::write_file;
using testing::Contains;
using testing::StartsWith;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr char kKcpTree[] = "/usr/local/kcp";
// Looks like a record to anyone who reaches it through "../../victim".
const std::string kVictim = std::string(kKcpTree) + "/victim";

const char *const kHostile[] = {"", ".", "..", "../../victim", "../info", "a/b"};

class HandlerHostileNames : public kcptest::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        fs::create_directories(kVictim);
        write_file(kVictim + "/handler-type", "recipient\n");
        write_file(kVictim + "/hook", "before-local\n");
        write_file(kVictim + "/recipient", "victim@domain1\n");
        write_file(kVictim + "/context", "context\n");
        fs::create_symlink(kSpamProgram, kVictim + "/executable");
        valid_ = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE);
    }

    void TearDown() override
    {
        fs::remove_all(kVictim);
        StoreTest::TearDown();
    }

    // The whole private tree but the installed programs.
    static Lines kcp_tree()
    {
        Lines lines = tree_snapshot(kKcpTree);
        std::erase_if(lines, [](const std::string &line) { return line.rfind("handlers/hooks", 0) == 0; });
        return lines;
    }

    // Runs each call; every one must fail, say why, and change nothing.
    void expect_refused(const std::string &what, const std::function<bool()> &failed)
    {
        SCOPED_TRACE(what);
        const Lines before = kcp_tree();
        clear_log();
        EXPECT_TRUE(failed());
        EXPECT_THAT(log_.texts(), Contains(StartsWith("Invalid ")));
        EXPECT_EQ(kcp_tree(), before);
    }

    std::string valid_;
};

}  // namespace

TEST_F(HandlerHostileNames, CreationRefusesEveryPathComponent)
{
    for (const char *bad : kHostile) {
        const std::string value = std::string("'") + bad + "'";
        expect_refused("template " + value, [&] {
            return handler_create(bad, "recipient", "a@b", kSpamProgram, "context", kHook, "10", HANDLER_ACTIVATE) == -1;
        });
        expect_refused("priority " + value, [&] {
            return handler_create("spam", "recipient", "a@b", kSpamProgram, "context", kHook, bad, HANDLER_ACTIVATE) == -1;
        });
        expect_refused("hook " + value, [&] {
            return handler_create("spam", "recipient", "a@b", kSpamProgram, "context", bad, "10", HANDLER_ACTIVATE) == -1;
        });
        if (*bad != '\0') {  // an empty target has its own message
            expect_refused("target " + value, [&] {
                return handler_create("spam", "sender-domain", bad, kSpamProgram, "context", kHook, "10",
                                      HANDLER_ACTIVATE) == -1;
            });
        }
    }
}

TEST_F(HandlerHostileNames, ActionsRefuseAHandlerNameThatLeavesTheTable)
{
    for (const char *bad : kHostile) {
        const std::string value = std::string("'") + bad + "'";
        for (unsigned code = HANDLER_REMOVE; code <= HANDLER_MOVE; ++code) {
            expect_refused("code " + std::to_string(code) + " on " + value,
                           [&] { return handler_action(bad, "user2@domain1", code) == -1; });
        }
        expect_refused("remove " + value, [&] { return handler_remove(bad) == -1; });
        expect_refused("parameter of " + value, [&] { return !handler_get_param(bad, "hook"); });
        expect_refused("key of " + value, [&] { return !handler_record_key(bad); });
        expect_refused("parameter " + value, [&] { return !handler_get_param(valid_.c_str(), bad); });
        expect_refused("put parameter " + value,
                       [&] { return handler_put_param(record(valid_).c_str(), bad, "value") == -1; });
    }
}

TEST_F(HandlerHostileNames, CopyAndMoveRefuseAHostileNewTarget)
{
    for (const char *bad : {".", "..", "../../victim", "a/b"}) {
        for (unsigned code : {HANDLER_COPY, HANDLER_MOVE}) {
            expect_refused(std::to_string(code) + " to '" + bad + "'",
                           [&] { return handler_action(valid_.c_str(), bad, code) == -1; });
        }
    }
}

// A record edited by hand can hold any hook or target; the activity
// directory made from them must stay inside the store.
TEST_F(HandlerHostileNames, ActionsRefuseHostileStoredValues)
{
    const std::string hook_record = make_handler("recipient", "user3@domain1", HANDLER_DEACTIVATE);
    write_file(record(hook_record) + "/hook", "../victim\n");
    const std::string target_record = make_handler("recipient", "user4@domain1", HANDLER_DEACTIVATE);
    write_file(record(target_record) + "/recipient", "../../../victim\n");
    for (const std::string &name : {hook_record, target_record}) {
        for (unsigned code = HANDLER_REMOVE; code <= HANDLER_MOVE; ++code) {
            expect_refused("code " + std::to_string(code) + " on " + name,
                           [&] { return handler_action(name.c_str(), "user2@domain1", code) == -1; });
        }
    }
}

TEST_F(HandlerHostileNames, PresentRefusesHostileHooksTargetsAndDomains)
{
    for (const char *bad : kHostile) {
        const std::string value = std::string("'") + bad + "'";
        expect_refused("hook " + value, [&] { return handler_present("user1@domain1", bad) == -1; });
        expect_refused("target " + value, [&] { return handler_present(bad, kHook) == -1; });
    }
    // The domain part alone would name the type directory or the hook.
    for (const char *target : {"user1@", "user1@.", "user1@.."}) {
        expect_refused(target, [&] { return handler_present(target, kHook) == -1; });
    }
}

TEST_F(HandlerHostileNames, MassOperationsAndUpdateRefuseHostileValues)
{
    for (const char *bad : kHostile) {
        const std::string value = std::string("'") + bad + "'";
        expect_refused("mail name " + value, [&] { return handlers_mailname_action(bad, nullptr, HANDLER_REMOVE) == -1; });
        expect_refused("new domain " + value,
                       [&] { return handlers_mailname_action("domain1", bad, HANDLER_MOVE) == -1; });
        expect_refused("template " + value, [&] { return handlers_template_action(bad, HANDLER_REMOVE) == -1; });
        if (*bad != '\0') {  // an empty priority keeps the old one
            expect_refused("update priority " + value, [&] {
                return handler_update("spam", "recipient", "user1@domain1", nullptr, nullptr, kHook, bad) == -1;
            });
        }
    }
}
