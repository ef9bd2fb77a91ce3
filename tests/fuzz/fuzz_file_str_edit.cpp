// The line edits of file_str on content in memory, against a plain
// restatement of which lines go and what added lines look like.
//
// Input: mode byte, option byte, line count byte, that many lines (each up
// to a NUL), then the old content (NULs included).
#include "fuzz_input.h"
#include "kelto/file_str.h"

#include <algorithm>
#include <cstring>
#include <vector>

using kcpfuzz::require;

namespace {

using Lines = std::vector<std::string_view>;

// Splits content into lines that keep their own newline; only the last may lack one, and empty
// content gives no lines, so "a\nb" gives "a\n" and "b".
Lines lines_of(std::string_view content)
{
    Lines lines;
    while (!content.empty()) {
        const std::size_t newline = content.find('\n');
        const std::size_t length = newline == std::string_view::npos ? content.size() : newline + 1;
        lines.push_back(content.substr(0, length));
        content.remove_prefix(length);
    }
    return lines;
}

// Joins the given lines, adding a newline to each that lacks one, so an empty given line becomes
// "\n" and ["x", "y\n"] gives "x\ny\n".
std::string added(const Lines &lines)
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

bool matches(std::string_view line, std::string_view pattern, int option)
{
    if (option == FILE_STR_SUBSTRING) {
        // As strstr: the empty pattern is in every line, the empty one too.
        return pattern.empty() || std::search(line.begin(), line.end(), pattern.begin(), pattern.end()) != line.end();
    }
    // A pattern longer than the line never matches, and any option other than prefix or suffix
    // matches nothing.
    if (line.size() < pattern.size() || (option != FILE_STR_PREFIX && option != FILE_STR_SUFFIX)) {
        return false;
    }
    // For a suffix the compare starts at the line's tail: line "abc", pattern "bc" gives at = 1.
    const std::size_t at = option == FILE_STR_PREFIX ? 0 : line.size() - pattern.size();
    return std::memcmp(line.data() + at, pattern.data(), pattern.size()) == 0;
}

// line without its newline.
bool dropped(std::string_view line, const Lines &given, int mode, int option)
{
    for (std::string_view g : given) {
        // An exact removal compares the line with the given text only up to its first newline,
        // while a matching removal only strips one trailing newline.
        if (mode == FILE_STR_REMOVE && line == g.substr(0, g.find('\n'))) {
            return true;
        }
        if (mode == FILE_STR_REMOVE_MATCHING) {
            if (!g.empty() && g.back() == '\n') {
                g.remove_suffix(1);
            }
            if (matches(line, g, option)) {
                return true;
            }
        }
    }
    return false;
}

std::string expected_removal(std::string_view old_content, const Lines &given, int mode, int option)
{
    std::string kept;
    for (std::string_view line : lines_of(old_content)) {
        // lines_of never yields an empty line, so back() always has a character to read.
        const std::string_view bare = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        if (!dropped(bare, given, mode, option)) {
            kept.append(line);
        }
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kcpfuzz::Input input(data, size);
    // Each byte is reduced to four values; the mode or option values that name no edit expect no
    // result at all.
    const int mode = static_cast<int>(input.byte() % 4);
    const int option = static_cast<int>(input.byte() % 4);
    std::vector<std::string> owned(input.byte() % 4);
    for (std::string &line : owned) {
        line = input.c_string();
    }
    const Lines lines(owned.begin(), owned.end());
    const std::string old_content(input.rest());

    const std::optional<std::string> result = file_str_edit_text(old_content, lines, mode, option);
    if (mode == FILE_STR_ADD) {
        if (option == FILE_STR_PREPEND) {
            require(result == added(lines) + old_content);
        } else if (option == FILE_STR_APPEND) {
            // When the old content lacks a final newline, one goes in before the added lines: "a"
            // plus ["b"] gives "a\nb\n".
            const bool unterminated = !old_content.empty() && old_content.back() != '\n';
            require(result == old_content + (unterminated ? "\n" : "") + added(lines));
        } else {
            require(!result);
        }
    } else if (mode == FILE_STR_REMOVE || mode == FILE_STR_REMOVE_MATCHING) {
        require(result == expected_removal(old_content, lines, mode, option));
        // Removing again removes nothing more.
        require(file_str_edit_text(*result, lines, mode, option) == result);
    } else {
        require(!result);
    }
    return 0;
}
