/*
 * Keeps a SpamAssassin configuration file as a list of its non-comment lines, edits them for one
 * sievectl command and writes them back under a header. The constructor drops comment and blank
 * lines, set and add_entry touch only the lines of their own key or entry, and text prepends the
 * header. A file read back through the constructor therefore loses only its header. apply writes
 * values as given, and sievectl_values_problem is the check for values that would break a line.
 */
#include "spam_prefs.h"

#include <algorithm>
#include <regex>

namespace kcp_standins {

namespace {

constexpr char kHeader[] = "# Kept by sievectl: one setting or list entry a line; comments are not kept.\n";
constexpr char kScoreKey[] = "required_score";
constexpr char kSubjectTagKey[] = "rewrite_header Subject";
constexpr char kUnPrefix[] = "un";

bool starts_with_key(std::string_view line, std::string_view key)
{
    // The key must be followed by a space, so required_score matches "required_score 5" but
    // neither "required_scores 5" nor a bare "required_score".
    return line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ';
}

std::string entry_line(std::string_view kind, std::string_view value)
{
    return std::string(kind) + "_from " + std::string(value);
}

// "whitelist" for "unwhitelist" and "unwhitelist" for "whitelist".
std::string opposite_kind(std::string_view kind)
{
    if (kind.starts_with(kUnPrefix)) {
        // sizeof counts the terminator, so this skips exactly the two characters of "un".
        return std::string(kind.substr(sizeof kUnPrefix - 1));
    }
    return kUnPrefix + std::string(kind);
}

bool has_control_character(std::string_view value)
{
    // Tab counts as a control character too.
    return std::any_of(value.begin(), value.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::optional<std::string> value_problem(std::string_view what, std::string_view value)
{
    if (has_control_character(value)) {
        return std::string(what) + " holds a line break or another control character";
    }
    return std::nullopt;
}

}  // namespace

SpamPrefs::SpamPrefs(std::string_view text)
{
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a trailing '\n' is still taken.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.front() != '#') {
            lines_.emplace_back(line);
        }
    }
}

void SpamPrefs::set(std::string_view key, std::optional<std::string_view> value)
{
    auto first = std::find_if(lines_.begin(), lines_.end(), [key](const std::string &line) {
        return starts_with_key(line, key);
    });
    // With a value, the first matching line is replaced in place and only later duplicates are
    // erased. Without one, first is either the first match or end, and every match from there on
    // is removed.
    if (value && first != lines_.end()) {
        *first = std::string(key) + " " + std::string(*value);
        ++first;
    } else if (value) {
        lines_.push_back(std::string(key) + " " + std::string(*value));
        return;
    }
    lines_.erase(std::remove_if(first, lines_.end(),
                                [key](const std::string &line) { return starts_with_key(line, key); }),
                 lines_.end());
}

void SpamPrefs::add_entry(std::string_view kind, std::string_view value)
{
    const std::string opposite = entry_line(opposite_kind(kind), value);
    // Lines are compared exactly: adding unwhitelist_from a@b removes "whitelist_from a@b", but a
    // line spaced differently stays.
    lines_.erase(std::remove(lines_.begin(), lines_.end(), opposite), lines_.end());
    std::string line = entry_line(kind, value);
    if (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) {
        lines_.push_back(std::move(line));
    }
}

void SpamPrefs::apply(const SievectlCommand &command)
{
    if (command.sensitivity) {
        set(kScoreKey, *command.sensitivity);
    }
    if (command.subject_tag) {
        // No tag: no line, so subjects stay as they are.
        set(kSubjectTagKey, command.subject_tag->empty() ? std::nullopt
                                                          : std::optional<std::string_view>(*command.subject_tag));
    }
    for (const SievectlListEntry &entry : command.entries) {
        add_entry(entry.kind, entry.value);
    }
}

std::string SpamPrefs::text() const
{
    std::string text = kHeader;
    for (const std::string &line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

std::optional<std::string> sievectl_values_problem(const SievectlCommand &command)
{
    if (command.sensitivity) {
        // Accepts 7, -3.5 or 123456.123456, and refuses +5, .5, 1e3 and integer parts of seven
        // digits.
        static const std::regex score("-?[0-9]{1,6}(\\.[0-9]{1,6})?");
        if (!std::regex_match(*command.sensitivity, score)) {
            return "--sensitivity '" + *command.sensitivity + "' is no decimal score";
        }
    }
    if (command.subject_tag) {
        if (auto problem = value_problem("the subject tag", *command.subject_tag)) {
            return problem;
        }
    }
    for (const SievectlListEntry &entry : command.entries) {
        if (auto problem = value_problem("the " + entry.kind + " entry", entry.value)) {
            return problem;
        }
    }
    return std::nullopt;
}

}  // namespace kcp_standins
