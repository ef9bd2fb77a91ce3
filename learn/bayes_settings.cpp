#include "bayes_settings.h"

#include "opened_file.h"
#include "kelto/file_helpers.h"
#include "kelto/fixed_paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

constexpr std::string_view kSpamSetting = "bayes_min_spam_num";
constexpr std::string_view kHamSetting = "bayes_min_ham_num";
// SpamAssassin reads this file of a rules directory before the others
// (_reorder_dir), so that the others can override it.
constexpr std::string_view kFirstCfFile = "updates_spamassassin_org.cf";

// Perl's \s on a byte string.
bool perl_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_left(std::string_view text)
{
    while (!text.empty() && perl_space(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view trim(std::string_view text)
{
    text = trim_left(text);
    while (!text.empty() && perl_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The line without its comment, which starts at the first "#" that no
// backslash stands before; "\#" in what is left stands for "#".
std::string without_comment(std::string_view line)
{
    for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
        if (at == 0 || line[at - 1] != '\\') {
            line = line.substr(0, at);
            break;
        }
    }
    std::string kept;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '\\' && at + 1 < line.size() && line[at + 1] == '#') {
            continue;
        }
        kept.push_back(line[at]);
    }
    return kept;
}

// A setting's name as SpamAssassin looks it up: lower case, "-" as "_".
std::string setting_name(std::string_view word)
{
    std::string name(word);
    for (char &c : name) {
        c = c == '-' ? '_' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return name;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The smallest count that a minimum of value lets through, when value is a
// number as SpamAssassin's numeric settings take one ([+-]?\d+(\.\d*)?).
// Bayes.pm leaves a store out while its count is below the value: a
// fraction asks for the next whole count, a value at or below 0 for none,
// one beyond what fits is never met.
std::optional<long long> minimum_count(std::string_view value)
{
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty() || !is_digit(value.front())) {
        return std::nullopt;
    }
    long long whole = 0;
    while (!value.empty() && is_digit(value.front())) {
        const int digit = value.front() - '0';
        whole = whole > (LLONG_MAX - digit) / 10 ? LLONG_MAX : whole * 10 + digit;
        value.remove_prefix(1);
    }
    bool fraction = false;
    if (!value.empty() && value.front() == '.') {
        value.remove_prefix(1);
        for (; !value.empty() && is_digit(value.front()); value.remove_prefix(1)) {
            fraction = fraction || value.front() != '0';
        }
    }
    if (!value.empty()) {
        return std::nullopt;
    }
    if (negative) {
        return 0;
    }
    return fraction && whole < LLONG_MAX ? whole + 1 : whole;
}

bool has_suffix_nocase(const std::string &name, std::string_view suffix)
{
    return name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

// The names in site_dir that end in suffix (in any letter case), in the
// order SpamAssassin reads them. nullopt, errno set, when it cannot be
// listed.
std::optional<std::vector<std::string>> config_files(const char *site_dir, std::string_view suffix)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(site_dir, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (has_suffix_nocase(name, suffix)) {
            names.push_back(std::move(name));
        }
    }
    if (error) {
        errno = error.value();
        return std::nullopt;
    }
    // Perl's cmp on byte strings, as std::string compares them, with the
    // updates channel's file first.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        if ((a == kFirstCfFile) != (b == kFirstCfFile)) {
            return a == kFirstCfFile;
        }
        return a < b;
    });
    return names;
}

}  // namespace

bool bayes_ready(const BayesCounts &counts, const BayesMinimums &minimums)
{
    return counts.nspam >= minimums.spam && counts.nham >= minimums.ham;
}

BayesMinimums apply_bayes_settings(BayesMinimums minimums, std::string_view text)
{
    // SpamAssassin's stack of open conditional blocks: whether lines were
    // skipped where each began.
    std::vector<bool> blocks;
    bool skipping = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string clean = without_comment(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view line = trim(clean);
        if (line.empty() || (line.starts_with("lang") && line.size() > 4 && perl_space(line[4]))) {
            continue;  // only for spamd's language, which is not known here
        }
        const std::size_t blank = std::find_if(line.begin(), line.end(), perl_space) - line.begin();
        const std::string name = setting_name(line.substr(0, blank));
        const std::string_view value = trim_left(line.substr(blank));
        // A conditional with a missing or extra value is an error that
        // SpamAssassin skips like any bad line.
        if (name == "if" || name == "ifplugin") {
            if (!value.empty()) {
                blocks.push_back(skipping);  // the condition taken to hold: skipping stays as it is
            }
        } else if (name == "else") {
            if (value.empty() && !blocks.empty()) {
                skipping = std::find(blocks.begin(), blocks.end(), true) != blocks.end() || !skipping;
            }
        } else if (name == "endif") {
            if (value.empty() && !blocks.empty()) {
                skipping = blocks.back();
                blocks.pop_back();
            }
        } else if (skipping) {
            continue;
        } else if (name == kSpamSetting) {
            minimums.spam = minimum_count(value).value_or(minimums.spam);
        } else if (name == kHamSetting) {
            minimums.ham = minimum_count(value).value_or(minimums.ham);
        }
    }
    return minimums;
}

BayesMinimumsRead site_bayes_minimums()
{
    return site_bayes_minimums_in(kelto::kSpamAssassinSiteDir);
}

BayesMinimumsRead site_bayes_minimums_in(const char *site_dir)
{
    BayesMinimumsRead read;
    for (const std::string_view suffix : {".pre", ".cf"}) {
        const std::optional<std::vector<std::string>> names = config_files(site_dir, suffix);
        if (!names) {
            read.problems.push_back(std::string(site_dir) + " cannot be listed: " + strerror(errno));
            return read;
        }
        for (const std::string &name : *names) {
            const std::string path = std::string(site_dir) + "/" + name;
            const OpenedFile file = open_file_below(AT_FDCWD, path.c_str(), Links::follow);
            if (file.state == OpenedFile::State::absent || file.state == OpenedFile::State::not_a_file) {
                continue;  // a dangling link or no file: SpamAssassin's -f passes it by too
            }
            if (file.state != OpenedFile::State::opened) {
                read.problems.push_back(path + " " + file.problem());
                continue;
            }
            const std::optional<std::string> text = read_all(file.fd.get());
            if (!text) {
                read.problems.push_back(path + " cannot be read: " + strerror(errno));
                continue;
            }
            read.minimums = apply_bayes_settings(read.minimums, *text);
        }
    }
    return read;
}

BayesMinimumsRead user_bayes_minimums(int dir, const BayesMinimums &site)
{
    BayesMinimumsRead read{site, {}};
    const OpenedFile file = open_file_below(dir, kUserPrefsName, Links::refuse);
    if (file.state == OpenedFile::State::absent) {
        return read;
    }
    if (file.state != OpenedFile::State::opened) {
        read.problems.push_back(std::string(kUserPrefsName) + " " + file.problem());
        return read;
    }
    const std::optional<std::string> text = read_at_most(file.fd.get(), kUserPrefsLimit);
    if (!text) {
        read.problems.push_back(std::string(kUserPrefsName) +
                                (errno == EFBIG ? " is larger than " + std::to_string(kUserPrefsLimit) + " bytes"
                                                : std::string(" cannot be read: ") + strerror(errno)));
        return read;
    }
    read.minimums = apply_bayes_settings(site, *text);
    return read;
}
