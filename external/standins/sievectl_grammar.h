// The command lines the stand-in sievectl accepts: exactly those the panel's
// spam-filter utility is given (see kelto/external.h for the grammar), read
// into what each asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kcp_standins {

// One black/white list entry: kind is one of kSievectlListKinds.
struct SievectlListEntry {
    std::string kind;
    std::string value;
};

// What one accepted command line asks for. Unset optionals were not given.
struct SievectlCommand {
    enum class Kind { Restart, Start, Mailbox, Entries };
    Kind kind = Kind::Entries;

    // Start only.
    bool server_configs = false;
    bool user_configs = false;
    unsigned max_children = 0;

    // Mailbox only: the address and, when given, the filter on (with its
    // action) or off.
    std::string mailname;
    std::optional<bool> filter_on;
    std::string action;

    // Start and Mailbox.
    std::optional<std::string> sensitivity;
    // Set: "--modify-header TAG" (the tag) or "--not-modify-header" (empty).
    std::optional<std::string> subject_tag;

    // Start, Mailbox and Entries (which are the server-wide record's).
    std::vector<SievectlListEntry> entries;
};

// The arguments after the program name, read as one of sievectl's
// commands; or, in problem, a one-line reason such as "unexpected argument
// 'x' at position 3". Where a value is expected, any argument is the value,
// also one that begins with "-".
struct SievectlParse {
    std::optional<SievectlCommand> command;
    std::string problem;
};
SievectlParse sievectl_parse(const std::vector<std::string_view> &args);

// Only the verdict of sievectl_parse: empty when the arguments form one of
// sievectl's commands, otherwise the reason.
std::optional<std::string> sievectl_command_problem(const std::vector<std::string_view> &args);

// The usage text printed with a refusal.
extern const char kSievectlUsage[];

}  // namespace kcp_standins
