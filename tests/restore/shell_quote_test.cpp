/*
 * Checks shell_quote against pairs of input and expected output. Plain words pass unchanged. Empty
 * text, spaces, glob or substitution characters and newlines come back single-quoted, and an
 * embedded single quote is closed, escaped and reopened.
 */
#include "restore_actions.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellQuote, QuotesExactlyWhatAShellWouldReadOtherwise)
{
    const std::pair<std::string, std::string> cases[] = {
        {"--mailname", "--mailname"},
        {"user1@example.com", "user1@example.com"},
        {"/usr/local/kcp/admin/bin/sievectl", "/usr/local/kcp/admin/bin/sievectl"},
        {"", "''"},
        {"bad guy@x.test", "'bad guy@x.test'"},
        {"***SPAM***", "'***SPAM***'"},
        {"$(touch /tmp/pwned)@z.test", "'$(touch /tmp/pwned)@z.test'"},
        {"it's", "'it'\\''s'"},
        {"a\nb", "'a\nb'"},
    };
    for (const auto &[word, quoted] : cases) {
        EXPECT_EQ(shell_quote(word), quoted) << word;
    }
}

}  // namespace
