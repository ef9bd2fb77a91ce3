// run_sievectl_commands on any settings a record can hold: every command
// line it hands over must be one that sievectl accepts, continuations start
// from the record's base and carry at least one list entry, and the list
// entries arrive exactly once, in order, except those too long for any
// command line.
//
// Input: flag byte, four bytes of max-children, the byte after which run
// (1-based, 0: none) sievectl refuses, then local part, domain, score and
// subject tag, each up to a NUL; then list entries, each a kind byte, a
// repeat byte and a value up to a NUL (repeated to reach the long values
// that fill a command line's text store).
#include "arg_list.h"
#include "fuzz_input.h"
#include "sievectl_commands.h"
#include "sievectl_grammar.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

using kcpfuzz::require;
namespace ext = kelto::external;

namespace {

// Longest value tried: beyond the 16384-byte store, but not much.
constexpr std::size_t kMaxValue = 17000;
// Longest local part and domain taken: the restore forms mail names of up
// to 4095 characters ("%s@%s" into 4096 bytes) and refuses longer ones.
constexpr std::size_t kMaxMailnamePart = 2000;

using Command = std::vector<std::string>;

// A local part or domain as the database gives them: not empty, no at sign.
std::string mailname_part(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '@'), text.end());
    text.resize(std::min(text.size(), kMaxMailnamePart));
    return text.empty() ? "x" : text;
}

SpamSettings settings_from(kcpfuzz::Input &input, unsigned &refusing_run)
{
    SpamSettings settings;
    const unsigned flags = input.byte();
    settings.server_configs = flags & 2;
    settings.user_configs = settings.server_configs && (flags & 4);
    settings.max_children = 0;
    for (int i = 0; i < 4; ++i) {
        settings.max_children = settings.max_children << 8 | input.byte();
    }
    refusing_run = input.byte();

    const std::string local = mailname_part(input.c_string());
    const std::string domain = mailname_part(input.c_string());
    settings.mailname = (flags & 1) ? ext::kServerWideMailname : local + "@" + domain;
    // Classified as the reader does: by the first three characters.
    settings.server_wide = settings.mailname.compare(0, 3, ext::kServerWideMailname) == 0;
    if (!settings.server_wide && (flags & 8)) {
        settings.filter_on = (flags & 16) != 0;
    }
    settings.action = (flags & 32) ? ext::kSpamActionDelete : ext::kSpamActionSave;
    const std::string score = input.c_string();
    const std::string tag = input.c_string();
    if ((flags & 64) && !score.empty()) {
        settings.score = score;
    }
    if (flags & 128) {
        settings.subject_tag = tag;
    }

    while (!input.rest().empty()) {
        const char *kind = ext::kSievectlListKinds[input.byte() % ext::kSievectlListKinds.size()];
        const unsigned repeat = input.byte() + 1;
        const std::string piece = input.c_string();
        if (piece.empty()) {
            continue;  // the reader leaves empty values out
        }
        std::string value;
        for (unsigned i = 0; i < repeat && value.size() < kMaxValue; ++i) {
            value += piece;
        }
        char option[32];
        (void)snprintf(option, sizeof option, ext::kSievectlAddToListFormat, kind);  // the longest kind fits
        settings.entries.push_back({option, value});
    }
    return settings;
}

bool is_list_option(const std::string &word)
{
    return word.rfind("--add-to-", 0) == 0;
}

// The list entries of an accepted command line, read after the options
// that come before them (each taken with its value, whatever that looks
// like).
std::vector<SpamListEntry> entries_of(const Command &command)
{
    static const std::array<std::string_view, 4> with_value = {ext::kSievectlMailname, ext::kSievectlMaxChildren,
                                                               ext::kSievectlAction, ext::kSievectlSensitivity};
    std::vector<SpamListEntry> entries;
    for (std::size_t i = 1; i < command.size(); ++i) {
        if (is_list_option(command[i])) {
            entries.push_back({command[i], command[i + 1]});
            ++i;
        } else if (std::find(with_value.begin(), with_value.end(), command[i]) != with_value.end() ||
                   command[i] == ext::kSievectlModifyHeader) {
            ++i;
        }
    }
    return entries;
}

// Whether entry fits a command line that holds only base.
bool fits_fresh_line(const SpamListEntry &entry, const Command &base)
{
    std::size_t used = 0;
    for (const std::string &word : base) {
        used += word.size() + 1;
    }
    return used + entry.option.size() + 1 + entry.value.size() + 1 <= arg_list::kStoreSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kcpfuzz::Input input(data, size);
    unsigned refusing_run = 0;
    const SpamSettings settings = settings_from(input, refusing_run);

    std::vector<Command> commands;
    const int result = run_sievectl_commands(settings, [&](const char *const argv[]) {
        Command command;
        for (const char *const *arg = argv; *arg != nullptr; ++arg) {
            command.emplace_back(*arg);
        }
        require(command.size() <= arg_list::kMaxEntries && !command.empty() && command[0] == ext::kSievectlName);
        const std::vector<std::string_view> args(command.begin() + 1, command.end());
        require(!kcp_standins::sievectl_command_problem(args));
        commands.push_back(std::move(command));
        return commands.size() == refusing_run ? 1 : 0;
    });

    const bool refused = refusing_run != 0 && commands.size() >= refusing_run;
    require(result == (refused ? -1 : 0));
    require(!commands.empty());
    require(!refused || commands.size() == refusing_run);  // nothing runs after a refusal

    const Command base = settings.server_wide ? Command{ext::kSievectlName}
                                              : Command{ext::kSievectlName, ext::kSievectlMailname, settings.mailname};
    require(std::equal(base.begin(), base.end(), commands[0].begin()));
    require(settings.server_wide == (commands[0][1] == ext::kSievectlStart));
    std::vector<SpamListEntry> sent = entries_of(commands[0]);
    for (std::size_t i = 1; i < commands.size(); ++i) {
        // A continuation: the base, then list entries only, at least one.
        const std::vector<SpamListEntry> more = entries_of(commands[i]);
        require(commands[i].size() > base.size() && commands[i].size() == base.size() + 2 * more.size());
        require(std::equal(base.begin(), base.end(), commands[i].begin()));
        sent.insert(sent.end(), more.begin(), more.end());
    }

    std::vector<SpamListEntry> expected;
    for (const SpamListEntry &entry : settings.entries) {
        if (fits_fresh_line(entry, base)) {
            expected.push_back(entry);
        }
    }
    if (refused) {
        expected.resize(std::min(expected.size(), sent.size()));
    }
    auto same = [](const SpamListEntry &a, const SpamListEntry &b) { return a.option == b.option && a.value == b.value; };
    require(sent.size() == expected.size() && std::equal(sent.begin(), sent.end(), expected.begin(), same));
    return 0;
}
