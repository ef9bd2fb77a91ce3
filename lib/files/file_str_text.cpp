/*
 * Computes file_str's new content in memory, without touching any file: file_str_edit_text picks
 * the edit by mode and option and builds it from the helpers above it. Adding joins added_text
 * with the old content on one side or the other. Both removals run kept_lines over the old
 * content, with a predicate made from the given lines, which are first turned into a vector of
 * views. Those views point into the caller's strings, so the lines must outlive the call.
 */
#include "kelto/file_str.h"

#include <algorithm>
#include <vector>

namespace {

std::string_view cut_at_first_newline(std::string_view text)
{
    // find gives npos when there is no newline, and substr(0, npos) keeps the whole text.
    return text.substr(0, text.find('\n'));
}

std::string_view without_trailing_newline(std::string_view text)
{
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    return text;
}

// Each line followed by a newline unless it has one; "" adds an empty line.
std::string added_text(std::span<const std::string_view> lines)
{
    std::string text;
    for (std::string_view line : lines) {
        text.append(line);
        if (line.empty() || line.back() != '\n') {
            text.push_back('\n');
        }
    }
    return text;
}

// Appended lines must not run on into an unterminated last line.
std::string terminated(std::string_view content)
{
    std::string text(content);
    if (!text.empty() && text.back() != '\n') {
        text.push_back('\n');
    }
    return text;
}

// The lines of content (newlines kept) for which dropped(line without its
// newline) is false, in their order.
template <typename Predicate>
std::string kept_lines(std::string_view content, Predicate dropped)
{
    std::string kept;
    while (!content.empty()) {
        const std::size_t newline = content.find('\n');
        // npos means an unterminated last line, so the rest is taken: "a\nb" gives "a\n" (length
        // 2), then "b" (length 1), then the loop ends.
        const std::size_t length = newline == std::string_view::npos ? content.size() : newline + 1;
        const std::string_view line = content.substr(0, length);
        if (!dropped(without_trailing_newline(line))) {
            kept.append(line);
        }
        content.remove_prefix(length);
    }
    return kept;
}

bool matches(std::string_view line, std::string_view pattern, int option)
{
    switch (option) {
    case FILE_STR_PREFIX:
        return line.starts_with(pattern);
    case FILE_STR_SUFFIX:
        return line.ends_with(pattern);
    case FILE_STR_SUBSTRING:
        return line.find(pattern) != std::string_view::npos;
    default:
        // An unknown option matches nothing, so without_matching_lines keeps every line.
        return false;
    }
}

std::string without_equal_lines(std::string_view content, std::span<const std::string_view> lines)
{
    std::vector<std::string_view> unwanted;
    for (std::string_view line : lines) {
        // "x\ny" is compared as "x", so it removes lines equal to "x".
        unwanted.push_back(cut_at_first_newline(line));
    }
    return kept_lines(content, [&](std::string_view line) {
        return std::find(unwanted.begin(), unwanted.end(), line) != unwanted.end();
    });
}

std::string without_matching_lines(std::string_view content, std::span<const std::string_view> patterns,
                                   int option)
{
    std::vector<std::string_view> unwanted;
    for (std::string_view pattern : patterns) {
        // Only one trailing newline is dropped. A pattern that still holds a newline never
        // matches, because lines are tested without theirs. An empty pattern (or "\n") matches
        // every line, so every line is dropped.
        unwanted.push_back(without_trailing_newline(pattern));
    }
    return kept_lines(content, [&](std::string_view line) {
        return std::any_of(unwanted.begin(), unwanted.end(),
                           [&](std::string_view pattern) { return matches(line, pattern, option); });
    });
}

}  // namespace

std::optional<std::string> file_str_edit_text(std::string_view old_content,
                                              std::span<const std::string_view> lines, int mode,
                                              int option)
{
    switch (mode) {
    case FILE_STR_ADD:
        if (option == FILE_STR_PREPEND) {
            return added_text(lines) + std::string(old_content);
        }
        if (option == FILE_STR_APPEND) {
            return terminated(old_content) + added_text(lines);
        }
        return std::nullopt;
    case FILE_STR_REMOVE:
        return without_equal_lines(old_content, lines);
    case FILE_STR_REMOVE_MATCHING:
        return without_matching_lines(old_content, lines, option);
    default:
        return std::nullopt;
    }
}
