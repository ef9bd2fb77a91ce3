#include "arg_list.h"
#include "capture.h"
#include "sievectl_commands.h"
#include "sievectl_grammar.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Command = std::vector<std::string>;

// The command lines run_sievectl_commands hands over, each checked against
// sievectl's grammar; refuse_at (1-based) is the run sievectl refuses.
struct Runs {
    std::vector<Command> commands;
    int result = 0;
    std::string reports;
};

// With the default refuse_at of 0 no call is refused, because the count of recorded commands is at
// least 1 when it is compared.
Runs run_all(const SpamSettings &settings, std::size_t refuse_at = 0)
{
    Runs runs;
    runs.reports = kcptest::capture_std_streams([&] {
                       // The runner is handed a null-terminated argv, copied here word by word;
                       // its return value acts as sievectl's exit status.
                       runs.result = run_sievectl_commands(settings, [&](const char *const argv[]) {
                           Command command;
                           for (const char *const *arg = argv; *arg != nullptr; ++arg) {
                               command.emplace_back(*arg);
                           }
                           // argv[0] ("sievectl") is skipped, so the grammar check sees only what
                           // follows the program name.
                           const std::vector<std::string_view> args(command.begin() + 1, command.end());
                           EXPECT_EQ(kcp_standins::sievectl_command_problem(args), std::nullopt)
                               << testing::PrintToString(command);
                           runs.commands.push_back(command);
                           // Returns 1 on the refuse_at-th call and 0 otherwise, so refuse_at 1
                           // refuses the very first command line.
                           return runs.commands.size() == refuse_at ? 1 : 0;
                       });
                   }).err;
    return runs;
}

SpamSettings server_wide()
{
    SpamSettings settings;
    settings.mailname = "*@*";
    settings.server_wide = true;
    return settings;
}

// The mailbox record turns the filter on with action delete, so every mailbox base line carries
// --enable-mailname --action delete.
SpamSettings mailbox(const std::string &mailname)
{
    SpamSettings settings;
    settings.mailname = mailname;
    settings.filter_on = true;
    settings.action = "delete";
    return settings;
}

TEST(SievectlCommands, OneCommandLineWithEverySetting)
{
    SpamSettings settings = mailbox("user1@example.com");
    settings.score = "7";
    settings.subject_tag = "***SPAM***";
    settings.entries = {{"--add-to-whitelist", "-friend@y.test"}, {"--add-to-unblacklist", "--add-to-blacklist"}};
    const Runs runs = run_all(settings);
    EXPECT_EQ(runs.result, 0);
    EXPECT_EQ(runs.commands,
              (std::vector<Command>{{"sievectl", "--mailname", "user1@example.com", "--enable-mailname", "--action",
                                     "delete", "--sensitivity", "7", "--modify-header", "***SPAM***",
                                     "--add-to-whitelist", "-friend@y.test", "--add-to-unblacklist",
                                     "--add-to-blacklist"}}));

    // The server-wide base is "sievectl start" instead of --mailname NAME, and an empty subject
    // tag becomes --not-modify-header.
    settings = server_wide();
    settings.server_configs = true;
    settings.max_children = 12;
    settings.subject_tag = "";
    EXPECT_EQ(run_all(settings).commands,
              (std::vector<Command>{{"sievectl", "start", "--enable-server-configs", "--max-children", "12",
                                     "--not-modify-header"}}));
}

// Entries too long for any command line are left out; a command line that
// would hold nothing but its base is never run (for the server-wide record
// that would be "sievectl" with no command at all).
TEST(SievectlCommands, EntriesTooLongForAnyCommandLineNeverLeaveABareCommand)
{
    // A value of kStoreSize characters cannot fit beside any base, so each such entry is reported
    // and dropped.
    const std::string too_long(arg_list::kStoreSize, 'x');
    struct Case {
        SpamSettings settings;
        std::vector<Command> commands;
    };
    SpamSettings server = server_wide();
    server.entries = {{"--add-to-blacklist", too_long}, {"--add-to-blacklist", too_long}};
    SpamSettings server_then_short = server;
    server_then_short.entries.push_back({"--add-to-whitelist", "ok@x.test"});
    SpamSettings box = mailbox("u@d");
    box.entries = server.entries;

    // Without max_children the server line carries --max-children 5. After dropped entries, a
    // short entry goes on a continuation line whose base is plain "sievectl" for the server-wide
    // record, while a mailbox continuation starts with "sievectl --mailname NAME".
    const Case cases[] = {
        {server, {{"sievectl", "start", "--max-children", "5"}}},
        {server_then_short,
         {{"sievectl", "start", "--max-children", "5"}, {"sievectl", "--add-to-whitelist", "ok@x.test"}}},
        {box, {{"sievectl", "--mailname", "u@d", "--enable-mailname", "--action", "delete"}}},
    };
    for (const Case &c : cases) {
        const Runs runs = run_all(c.settings);
        EXPECT_EQ(runs.result, 0);
        EXPECT_EQ(runs.commands, c.commands);
        EXPECT_NE(runs.reports.find("does not fit a command line; left out"), std::string::npos);
    }
}

TEST(SievectlCommands, FullCommandLinesContinueFromTheBaseUntilOneIsRefused)
{
    SpamSettings settings = mailbox("user2@example.com");
    for (int i = 0; i < 60; ++i) {
        // Sixty entries of two words each: more than one command line of 99 slots can hold.
        settings.entries.push_back({"--add-to-blacklist", "sender" + std::to_string(i) + "@list.test"});
    }
    Runs runs = run_all(settings);
    EXPECT_EQ(runs.result, 0);
    // The first line holds 46 entries and the second line holds the other 14.
    ASSERT_EQ(runs.commands.size(), 2u);
    // Base (3), switch (3) and 46 entries: 98 of the 99 slots.
    EXPECT_EQ(runs.commands[0].size(), 98u);
    // The second line holds the 3-word base plus 60 - 46 = 14 entries of 2 words: 31 words,
    // without the --enable-mailname or --action switches.
    EXPECT_EQ(runs.commands[1].size(), 3u + 2 * 14);
    EXPECT_EQ((Command(runs.commands[1].begin(), runs.commands[1].begin() + 5)),
              (Command{"sievectl", "--mailname", "user2@example.com", "--add-to-blacklist", "sender46@list.test"}));

    // Refusing the first line stops the run with result -1, and the second line is never tried.
    runs = run_all(settings, 1);
    EXPECT_EQ(runs.result, -1);
    EXPECT_EQ(runs.commands.size(), 1u);
}

}  // namespace
