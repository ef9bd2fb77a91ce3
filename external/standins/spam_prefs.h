// The SpamAssassin settings the stand-in sievectl keeps for the server (the
// site configuration) and for each mailbox (its user_prefs): a file of one
// setting or list entry per line, in SpamAssassin's own syntax, e.g.
//   required_score 7
//   rewrite_header Subject [SPAM]
//   whitelist_from friend@example.org
// A later command changes the lines it is about and keeps the others.
#pragma once

#include "sievectl_grammar.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kcp_standins {

class SpamPrefs {
public:
    // Reads text as written by text(); comment and blank lines are dropped.
    explicit SpamPrefs(std::string_view text);

    // The lines of key ("required_score", "rewrite_header Subject") become
    // one "key value" line in the place of the first; none when value is
    // nullopt.
    void set(std::string_view key, std::optional<std::string_view> value);

    // Adds "<kind>_from value" once; an opposite entry for the same value
    // ("unwhitelist_from" for "whitelist_from" and back) goes, so the
    // latest command decides.
    void add_entry(std::string_view kind, std::string_view value);

    // The settings and entries of command (its sensitivity, subject tag and
    // list entries).
    void apply(const SievectlCommand &command);

    // The file's content: a header comment, then the lines.
    std::string text() const;

private:
    std::vector<std::string> lines_;
};

// Why a value of command cannot be written into a configuration line, or
// nullopt: a line break or other control character could start a line of
// its own, and a score is a decimal number.
std::optional<std::string> sievectl_values_problem(const SievectlCommand &command);

}  // namespace kcp_standins
