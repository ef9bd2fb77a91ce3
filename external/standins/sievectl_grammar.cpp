#include "sievectl_grammar.h"

#include "kelto/error.h"
#include "kelto/external.h"

#include <algorithm>

namespace kcp_standins {

namespace ext = kelto::external;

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
        return std::string(what) + ", got '" + std::string(got) + "' at position " + std::to_string(pos_);
    }

    Problem end()
    {
        if (at_end()) {
            return std::nullopt;
        }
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
    return at != std::string_view::npos && at > 0 && at + 1 < text.size() && text != ext::kServerWideMailname;
}

Problem address(Parser &parser)
{
    std::string_view value;
    if (Problem problem = parser.value(ext::kSievectlMailname, value)) {
        return problem;
    }
    return is_mail_address(value) ? std::nullopt : parser.refuse("--mailname needs a mail address local@domain", value);
}

// "--add-to-blacklist" and the other three list options.
const std::vector<std::string> &list_options()
{
    static const std::vector<std::string> options = [] {
        std::vector<std::string> words;
        for (const char *kind : ext::kSievectlListKinds) {
            words.push_back(alloc_sprintf(ext::kSievectlAddToListFormat, kind));
        }
        return words;
    }();
    return options;
}

bool is_list_option(std::string_view word)
{
    const auto &options = list_options();
    return std::find(options.begin(), options.end(), word) != options.end();
}

// Takes the list option at the parser's position, if there is one.
std::optional<std::string> list_option(Parser &parser)
{
    for (const std::string &option : list_options()) {
        if (parser.take(option)) {
            return option;
        }
    }
    return std::nullopt;
}

Problem entries(Parser &parser)
{
    while (std::optional<std::string> option = list_option(parser)) {
        std::string_view value;
        if (Problem problem = parser.value(*option, value)) {
            return problem;
        }
    }
    return std::nullopt;
}

Problem settings(Parser &parser)
{
    std::string_view value;
    if (parser.take(ext::kSievectlSensitivity)) {
        if (Problem problem = parser.value(ext::kSievectlSensitivity, value)) {
            return problem;
        }
    }
    if (parser.take(ext::kSievectlModifyHeader)) {
        return parser.value(ext::kSievectlModifyHeader, value);
    }
    (void)parser.take(ext::kSievectlNotModifyHeader);  // optional
    return std::nullopt;
}

Problem settings_and_entries(Parser &parser)
{
    if (Problem problem = settings(parser)) {
        return problem;
    }
    if (Problem problem = entries(parser)) {
        return problem;
    }
    return parser.end();
}

Problem start_command(Parser &parser)
{
    if (parser.take(ext::kSievectlEnableServerConfigs)) {
        (void)parser.take(ext::kSievectlEnableUserConfigs);  // optional
    }
    if (!parser.take(ext::kSievectlMaxChildren)) {
        return parser.at_end() ? std::optional<std::string>("start needs --max-children N") : parser.end();
    }
    std::string_view children;
    if (Problem problem = parser.value(ext::kSievectlMaxChildren, children)) {
        return problem;
    }
    if (!is_decimal(children)) {
        return parser.refuse("--max-children needs a decimal number", children);
    }
    return settings_and_entries(parser);
}

Problem mailbox_command(Parser &parser)
{
    if (Problem problem = address(parser)) {
        return problem;
    }
    if (parser.take(ext::kSievectlEnableMailname)) {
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
    } else {
        (void)parser.take(ext::kSievectlDisableMailname);  // optional
    }
    return settings_and_entries(parser);
}

// List entries alone, or one black or white list entry for one mailbox.
Problem list_command(Parser &parser)
{
    const bool single_entry_form = parser.next_is(ext::kSievectlAddToBlacklist) ||
                                   parser.next_is(ext::kSievectlAddToWhitelist);
    std::optional<std::string> option = list_option(parser);
    std::string_view value;
    if (Problem problem = parser.value(*option, value)) {
        return problem;
    }
    if (single_entry_form && parser.take(ext::kSievectlMailname)) {
        if (Problem problem = address(parser)) {
            return problem;
        }
        return parser.end();
    }
    if (Problem problem = entries(parser)) {
        return problem;
    }
    return parser.end();
}

}  // namespace

std::optional<std::string> sievectl_command_problem(const std::vector<std::string_view> &args)
{
    if (args.empty()) {
        return "no command given";
    }
    Parser parser(args);
    if (parser.take(ext::kSievectlRestart)) {
        return parser.end();
    }
    if (parser.take(ext::kSievectlStart)) {
        return start_command(parser);
    }
    if (parser.take(ext::kSievectlMailname)) {
        return mailbox_command(parser);
    }
    if (is_list_option(args.front())) {
        return list_command(parser);
    }
    return parser.end();
}

}  // namespace kcp_standins
