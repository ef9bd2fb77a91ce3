/*
 * Checks the argument grammar that sievectl_command_problem enforces. One table lists argument
 * vectors that must each give no problem, and the other pairs each refused vector with the exact
 * message expected. The helper problem turns the owned strings into views before the call. The
 * helper joined prints the vector beside a failing expectation. Together the tables fix four
 * forms: restart alone, start with --max-children, --mailname with its options, and list edits
 * that may be followed by one --mailname.
 */
#include "sievectl_grammar.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kcp_standins::sievectl_command_problem;

namespace {

std::optional<std::string> problem(const std::vector<std::string> &args)
{
    // The views point into the strings owned by args, so args has to outlive the call; the result
    // is an owned optional string, so nothing dangles afterwards.
    std::vector<std::string_view> views(args.begin(), args.end());
    return sievectl_command_problem(views);
}

// Wraps each argument in brackets so empty and space-holding arguments stay visible, e.g.
// {"--add-to-blacklist", ""} prints "[--add-to-blacklist][]".
std::string joined(const std::vector<std::string> &args)
{
    std::string text;
    for (const auto &arg : args) {
        text += "[" + arg + "]";
    }
    return text;
}

}  // namespace

// The options in each vector are in the order the grammar requires; the refused table shows that
// swapping them, e.g. --enable-user-configs before --enable-server-configs, is rejected.
TEST(SievectlGrammar, AcceptsEveryCommandTheSystemSends)
{
    // "0005" shows leading zeros are accepted, and 4294967295 is the largest --max-children value,
    // since 4294967296 is refused below. The shell metacharacters in a whitelist entry are
    // accepted as a plain value.
    const std::vector<std::vector<std::string>> accepted = {
        {"restart"},
        {"start", "--max-children", "5"},
        {"start", "--enable-server-configs", "--max-children", "12"},
        {"start", "--enable-server-configs", "--enable-user-configs", "--max-children", "5", "--sensitivity", "7.5",
         "--modify-header", "***SPAM***", "--add-to-blacklist", "*@spam.example", "--add-to-unwhitelist", "x@y"},
        {"start", "--max-children", "5", "--not-modify-header"},
        {"start", "--max-children", "0005", "--add-to-whitelist", "a@b", "--add-to-unblacklist", "c@d"},
        {"start", "--max-children", "4294967295"},  // any unsigned number the panel may store
        {"--mailname", "user@example.com"},
        {"--mailname", "user@example.com", "--enable-mailname", "--action", "delete", "--sensitivity", "7",
         "--modify-header", "[SPAM]"},
        {"--mailname", "user@example.com", "--enable-mailname", "--action", "save"},
        {"--mailname", "user@example.com", "--disable-mailname", "--not-modify-header", "--add-to-blacklist", "a@b"},
        {"--mailname", "user@example.com", "--add-to-whitelist", "a@b", "--add-to-whitelist", "c@d"},
        {"--add-to-blacklist", "*@spam.example"},
        {"--add-to-unwhitelist", "a@b", "--add-to-blacklist", "c@d"},
        {"--add-to-blacklist", "*@spam.example", "--mailname", "user@example.com"},
        {"--add-to-whitelist", "friend; rm -rf / $(x)", "--mailname", "user@example.com"},
        // Where a value is expected, anything is the value.
        {"--mailname", "-user@example.com", "--sensitivity", "--modify-header"},
        {"start", "--max-children", "5", "--modify-header", "--not-modify-header"},
        {"--add-to-blacklist", "--mailname", "--mailname", "user@example.com"},
        {"--add-to-blacklist", ""},
    };
    // std::nullopt means accepted; joined names the vector that failed.
    for (const auto &args : accepted) {
        EXPECT_EQ(problem(args), std::nullopt) << joined(args);
    }
}

// Positions count from 1 at the first argument, e.g. {"restart", "now"} reports 'now' at position
// 2. A missing value is reported without a position, and a bad value is reported at the value's
// own position.
TEST(SievectlGrammar, RefusesEverythingElse)
{
    // Pairs an argument vector with the exact message sievectl_command_problem must return for it.
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // In the start form, --sensitivity may not follow --modify-header and no --mailname may
    // appear. In the mailname form, --action is accepted only directly after --enable-mailname. A
    // trailing --mailname is allowed only after a single --add-to-blacklist, --add-to-whitelist or
    // --add-to-unwhitelist edit, and it must end the command; a --mailname after
    // --add-to-unblacklist or after two edits is refused.
    const Case refused[] = {
        {{}, "no command given"},
        {{"stop"}, "unexpected argument, got 'stop' at position 1"},
        {{"restart", "now"}, "unexpected argument, got 'now' at position 2"},
        {{"start"}, "start needs --max-children N"},
        {{"start", "--enable-user-configs", "--max-children", "5"},
         "unexpected argument, got '--enable-user-configs' at position 2"},
        {{"start", "--max-children"}, "--max-children needs a value"},
        {{"start", "--max-children", "five"}, "--max-children needs a decimal number, got 'five' at position 3"},
        {{"start", "--max-children", "-5"}, "--max-children needs a decimal number, got '-5' at position 3"},
        {{"start", "--max-children", ""}, "--max-children needs a decimal number, got '' at position 3"},
        {{"start", "--max-children", "4294967296"},
         "--max-children needs a decimal number, got '4294967296' at position 3"},
        {{"start", "--max-children", "5", "--enable-server-configs"},
         "unexpected argument, got '--enable-server-configs' at position 4"},
        {{"start", "--max-children", "5", "--mailname", "a@b"}, "unexpected argument, got '--mailname' at position 4"},
        {{"start", "--max-children", "5", "--modify-header", "x", "--sensitivity", "7"},
         "unexpected argument, got '--sensitivity' at position 6"},
        {{"start", "--max-children", "5", "--modify-header", "x", "--not-modify-header"},
         "unexpected argument, got '--not-modify-header' at position 6"},
        {{"start", "--max-children", "5", "--add-to-blacklist", "a", "--sensitivity", "7"},
         "unexpected argument, got '--sensitivity' at position 6"},
        {{"--mailname"}, "--mailname needs a value"},
        {{"--mailname", "*@*"}, "--mailname needs a mail address local@domain, got '*@*' at position 2"},
        {{"--mailname", "user"}, "--mailname needs a mail address local@domain, got 'user' at position 2"},
        {{"--mailname", "@example.com"}, "--mailname needs a mail address local@domain, got '@example.com' at position 2"},
        {{"--mailname", "user@"}, "--mailname needs a mail address local@domain, got 'user@' at position 2"},
        {{"--mailname", "a@b", "--enable-mailname"}, "--enable-mailname needs --action ACTION"},
        {{"--mailname", "a@b", "--enable-mailname", "--sensitivity", "7"},
         "unexpected argument, got '--sensitivity' at position 4"},
        {{"--mailname", "a@b", "--enable-mailname", "--action", "drop"},
         "--action needs delete or save, got 'drop' at position 5"},
        {{"--mailname", "a@b", "--action", "save"}, "unexpected argument, got '--action' at position 3"},
        {{"--mailname", "a@b", "--disable-mailname", "--enable-mailname"},
         "unexpected argument, got '--enable-mailname' at position 4"},
        {{"--mailname", "a@b", "--sensitivity"}, "--sensitivity needs a value"},
        {{"--mailname", "a@b", "--add-to-blacklist"}, "--add-to-blacklist needs a value"},
        {{"--mailname", "a@b", "--add-to-greylist", "x"}, "unexpected argument, got '--add-to-greylist' at position 3"},
        {{"--mailname", "a@b", "restart"}, "unexpected argument, got 'restart' at position 3"},
        {{"--add-to-blacklist", "x", "--mailname"}, "--mailname needs a value"},
        {{"--add-to-blacklist", "x", "--mailname", "a@b", "--add-to-whitelist", "y"},
         "unexpected argument, got '--add-to-whitelist' at position 5"},
        {{"--add-to-unblacklist", "x", "--mailname", "a@b"}, "unexpected argument, got '--mailname' at position 3"},
        {{"--add-to-blacklist", "x", "--add-to-whitelist", "y", "--mailname", "a@b"},
         "unexpected argument, got '--mailname' at position 5"},
        {{"--sensitivity", "7"}, "unexpected argument, got '--sensitivity' at position 1"},
    };
    // Comparing the optional with a string fails both when no problem is returned and when the
    // text differs.
    for (const auto &c : refused) {
        EXPECT_EQ(problem(c.args), c.problem) << joined(c.args);
    }
}
