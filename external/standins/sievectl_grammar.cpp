/*
 * Reads sievectl's argument list into a SievectlCommand, or into a one-line refusal, by walking
 * one Parser cursor from left to right. parse picks the form from the first argument (restart,
 * start, --mailname or a list option). Each form's function then takes its options in a fixed
 * order and hands the shared settings and entries to the common helpers. Parser::end refuses
 * anything left over. The first Problem stops the walk, so a command comes back only when every
 * argument was consumed.
 */
#include "sievectl_grammar.h"

#include "kelto/error.h"
#include "kelto/external.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kcp_standins {

namespace ext = kelto::external;

// The forms listed here mirror the ones parse and its helpers accept, so a change to one needs the
// same change to the other.
const char kSievectlUsage[] =
    "usage: sievectl restart\n"
    "       sievectl start [--enable-server-configs [--enable-user-configs]] --max-children N [SETTINGS] [ENTRIES]\n"
    "       sievectl --mailname ADDRESS [--enable-mailname --action delete|save | --disable-mailname]\n"
    "                [SETTINGS] [ENTRIES]\n"
    "       sievectl ENTRIES\n"
    "       sievectl --add-to-blacklist|--add-to-whitelist VALUE --mailname ADDRESS\n"
    "SETTINGS: [--sensitivity SCORE] [--modify-header TAG | --not-modify-header]\n"
    "ENTRIES:  one or more of --add-to-blacklist|--add-to-whitelist|--add-to-unblacklist|--add-to-unwhitelist VALUE\n"
    "ADDRESS:  local@domain\n";

namespace {

using Problem = std::optional<std::string>;

// Walks the arguments left to right; every check names the position of the
// argument it refuses (1 is the first argument after the program name).
class Parser {
public:
    // Keeps a reference, not a copy, so args must outlive the parser, as it does in
    // sievectl_parse.
    explicit Parser(const std::vector<std::string_view> &args) : args_(args) {}

    bool at_end() const { return pos_ >= args_.size(); }
    bool next_is(std::string_view word) const { return !at_end() && args_[pos_] == word; }

    bool take(std::string_view word)
    {
        if (!next_is(word)) {
            return false;
        }
        ++pos_;
        return true;
    }

    // The value of option (the previous argument), whatever it looks like.
    Problem value(std::string_view option, std::string_view &out)
    {
        if (at_end()) {
            return std::string(option) + " needs a value";
        }
        out = args_[pos_++];
        return std::nullopt;
    }

    Problem refuse(std::string_view what, std::string_view got) const
    {
        // pos_ already stands past the refused argument, so it equals that argument's 1-based
        // position. For start --max-children x, the value x is taken at index 2, pos_ becomes 3,
        // and the message says position 3.
        return std::string(what) + ", got '" + std::string(got) + "' at position " + std::to_string(pos_);
    }

    Problem end()
    {
        if (at_end()) {
            return std::nullopt;
        }
        // Advancing first makes the reported position that of the leftover argument itself.
        ++pos_;
        return refuse("unexpected argument", args_[pos_ - 1]);
    }

private:
    const std::vector<std::string_view> &args_;
    std::size_t pos_ = 0;
};

bool is_decimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_mail_address(std::string_view text)
{
    const std::size_t at = text.rfind('@');
    // The last '@' splits the address, so a@b@c passes with local part a@b. Both parts must be
    // non-empty, and the server-wide name is refused as a mailbox.
    return at != std::string_view::npos && at > 0 && at + 1 < text.size() && text != ext::kServerWideMailname;
}

Problem address(Parser &parser, std::string &out)
{
    std::string_view value;
    if (Problem problem = parser.value(ext::kSievectlMailname, value)) {
        return problem;
    }
    if (!is_mail_address(value)) {
        return parser.refuse("--mailname needs a mail address local@domain", value);
    }
    out = value;
    return std::nullopt;
}

// A list option: its word ("--add-to-blacklist") and its list kind.
struct ListOption {
    std::string kind;
    std::string word;
};

// "--add-to-blacklist" and the other three list options.
const std::vector<ListOption> &list_options()
{
    // Built on first use and kept for the process, in the order of kSievectlListKinds. list_option
    // tries the words in that same order.
    static const std::vector<ListOption> options = [] {
        std::vector<ListOption> words;
        for (const char *kind : ext::kSievectlListKinds) {
            words.push_back({kind, alloc_sprintf(ext::kSievectlAddToListFormat, kind)});
        }
        return words;
    }();
    return options;
}

bool is_list_option(std::string_view word)
{
    const auto &options = list_options();
    return std::any_of(options.begin(), options.end(), [word](const ListOption &option) { return option.word == word; });
}

// Takes the list option at the parser's position, if there is one.
std::optional<ListOption> list_option(Parser &parser)
{
    for (const ListOption &option : list_options()) {
        if (parser.take(option.word)) {
            return option;
        }
    }
    return std::nullopt;
}

// One list option and its value, at the parser's position.
Problem entry(Parser &parser, const ListOption &option, SievectlCommand &command)
{
    std::string_view value;
    if (Problem problem = parser.value(option.word, value)) {
        return problem;
    }
    // The value is copied because value views the caller's arguments, which the command may
    // outlive.
    command.entries.push_back({option.kind, std::string(value)});
    return std::nullopt;
}

Problem entries(Parser &parser, SievectlCommand &command)
{
    // Stops at the first argument that is not a list option and leaves it for the caller's end()
    // to refuse.
    while (std::optional<ListOption> option = list_option(parser)) {
        if (Problem problem = entry(parser, *option, command)) {
            return problem;
        }
    }
    return std::nullopt;
}

Problem settings(Parser &parser, SievectlCommand &command)
{
    std::string_view value;
    // The order is fixed: --sensitivity must come before --modify-header. Given the other way
    // round, --sensitivity is left over and end() refuses it.
    if (parser.take(ext::kSievectlSensitivity)) {
        if (Problem problem = parser.value(ext::kSievectlSensitivity, value)) {
            return problem;
        }
        command.sensitivity = std::string(value);
    }
    if (parser.take(ext::kSievectlModifyHeader)) {
        if (Problem problem = parser.value(ext::kSievectlModifyHeader, value)) {
            return problem;
        }
        command.subject_tag = std::string(value);
    } else if (parser.take(ext::kSievectlNotModifyHeader)) {
        // An empty tag, unlike an unset optional, records --not-modify-header.
        command.subject_tag = std::string();
    }
    return std::nullopt;
}

Problem settings_and_entries(Parser &parser, SievectlCommand &command)
{
    if (Problem problem = settings(parser, command)) {
        return problem;
    }
    if (Problem problem = entries(parser, command)) {
        return problem;
    }
    return parser.end();
}

Problem start_command(Parser &parser, SievectlCommand &command)
{
    command.kind = SievectlCommand::Kind::Start;
    if (parser.take(ext::kSievectlEnableServerConfigs)) {
        command.server_configs = true;
        // --enable-user-configs is taken only right after --enable-server-configs. Anywhere else
        // it stays where --max-children is expected and gets refused.
        command.user_configs = parser.take(ext::kSievectlEnableUserConfigs);
    }
    if (!parser.take(ext::kSievectlMaxChildren)) {
        return parser.at_end() ? std::optional<std::string>("start needs --max-children N") : parser.end();
    }
    std::string_view children;
    if (Problem problem = parser.value(ext::kSievectlMaxChildren, children)) {
        return problem;
    }
    // The panel stores any unsigned 32-bit number.
    constexpr std::size_t kMostDigits = 10;
    // Ten digits reach 4294967295, and the length cap keeps std::stoull from throwing
    // out_of_range. Text that is not decimal, or is longer, becomes ~0ULL so the check below
    // refuses it. Where unsigned is 32 bits, 4294967296 passes the digit test but is refused by
    // the range check; 0 is accepted.
    const unsigned long long number =
        is_decimal(children) && children.size() <= kMostDigits ? std::stoull(std::string(children)) : ~0ULL;
    if (number > std::numeric_limits<unsigned>::max()) {
        return parser.refuse("--max-children needs a decimal number", children);
    }
    command.max_children = static_cast<unsigned>(number);
    return settings_and_entries(parser, command);
}

Problem mailbox_command(Parser &parser, SievectlCommand &command)
{
    command.kind = SievectlCommand::Kind::Mailbox;
    if (Problem problem = address(parser, command.mailname)) {
        return problem;
    }
    if (parser.take(ext::kSievectlEnableMailname)) {
        // --action must follow --enable-mailname directly. Its value is taken before it is
        // checked, so a wrong action is the one named in the refusal.
        if (!parser.take(ext::kSievectlAction)) {
            return parser.at_end() ? std::optional<std::string>("--enable-mailname needs --action ACTION")
                                   : parser.end();
        }
        std::string_view action;
        if (Problem problem = parser.value(ext::kSievectlAction, action)) {
            return problem;
        }
        if (action != ext::kSpamActionDelete && action != ext::kSpamActionSave) {
            return parser.refuse("--action needs delete or save", action);
        }
        command.filter_on = true;
        command.action = action;
    } else if (parser.take(ext::kSievectlDisableMailname)) {
        command.filter_on = false;
    }
    return settings_and_entries(parser, command);
}

// List entries alone (the server-wide record's), or one black or white list
// entry for one mailbox.
Problem list_command(Parser &parser, SievectlCommand &command)
{
    command.kind = SievectlCommand::Kind::Entries;
    // Read before list_option consumes the word. Only the black and white list options, not their
    // un- forms, may be followed by --mailname.
    const bool single_entry_form = parser.next_is(ext::kSievectlAddToBlacklist) ||
                                   parser.next_is(ext::kSievectlAddToWhitelist);
    // parse calls this only when the first argument is a list option, and nothing has been
    // consumed yet, so list_option finds one here.
    if (Problem problem = entry(parser, *list_option(parser), command)) {
        return problem;
    }
    if (single_entry_form && parser.take(ext::kSievectlMailname)) {
        command.kind = SievectlCommand::Kind::Mailbox;
        if (Problem problem = address(parser, command.mailname)) {
            return problem;
        }
        return parser.end();
    }
    if (Problem problem = entries(parser, command)) {
        return problem;
    }
    return parser.end();
}

Problem parse(Parser &parser, const std::vector<std::string_view> &args, SievectlCommand &command)
{
    // Without this check, end() would accept an empty list as an Entries command with no entries.
    if (args.empty()) {
        return "no command given";
    }
    if (parser.take(ext::kSievectlRestart)) {
        command.kind = SievectlCommand::Kind::Restart;
        return parser.end();
    }
    if (parser.take(ext::kSievectlStart)) {
        return start_command(parser, command);
    }
    if (parser.take(ext::kSievectlMailname)) {
        return mailbox_command(parser, command);
    }
    if (is_list_option(args.front())) {
        return list_command(parser, command);
    }
    // An unknown first argument is refused here, at position 1.
    return parser.end();
}

}  // namespace

SievectlParse sievectl_parse(const std::vector<std::string_view> &args)
{
    Parser parser(args);
    SievectlCommand command;
    if (Problem problem = parse(parser, args, command)) {
        return {std::nullopt, std::move(*problem)};
    }
    return {std::move(command), {}};
}

std::optional<std::string> sievectl_command_problem(const std::vector<std::string_view> &args)
{
    SievectlParse parsed = sievectl_parse(args);
    if (parsed.command) {
        return std::nullopt;
    }
    return std::move(parsed.problem);
}

}  // namespace kcp_standins
