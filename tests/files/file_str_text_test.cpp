// The line edits of file_str on content in memory: which lines stay, in
// which order, and what added lines look like.
#include "kelto/file_str.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Used in the cases below both as a mode and as an option. As the option of FILE_STR_ADD it gives
// no content at all; as the option of FILE_STR_REMOVE_MATCHING it keeps every line.
constexpr int kUnknown = 7;

struct Case {
    const char *name;
    std::string old_content;
    std::vector<std::string_view> lines;
    int mode;
    int option;
    // nullopt is expected where file_str_edit_text returns no content, as for an unknown mode or
    // an add with another option.
    std::optional<std::string> expected;
};

// Returns exactly length characters ending in at_end. length must be at least at_end.size(), or
// the subtraction wraps around.
std::string long_line(std::size_t length, std::string_view at_end)
{
    std::string line(length - at_end.size(), 'x');
    line.append(at_end);
    return line;
}

}  // namespace

TEST(FileStrEditText, EditsLineByLine)
{
    const std::string three = "first\nsecond kcp-spamc |/bin/true\nthird\n";
    // Lines of more than one read buffer are still one line each.
    const std::string long_with_pattern = long_line(4094, "kcp-") + "spamc\n";
    // This is 9001 bytes with the newline; the removal case below passes the first 9000, which is
    // the line without it.
    const std::string long_plain = long_line(9000, "") + "\n";

    // Adding terminates an unterminated last line even when no lines are given, while prepending
    // and removal leave it unterminated. For removal, a given line ends at its first newline; for
    // matching, a pattern's newline is ignored. The NUL case builds its content with an explicit
    // length of 8, so the bytes after the NUL are kept.
    const Case cases[] = {
        {"append to nothing", "", {"x"}, FILE_STR_ADD, FILE_STR_APPEND, "x\n"},
        {"append keeps given newlines", "a\n", {"b\n", "", "c"}, FILE_STR_ADD, FILE_STR_APPEND, "a\nb\n\nc\n"},
        {"append after an unterminated line", "a", {"b"}, FILE_STR_ADD, FILE_STR_APPEND, "a\nb\n"},
        {"append nothing", "a", {}, FILE_STR_ADD, FILE_STR_APPEND, "a\n"},
        {"prepend", "a\nb", {"x", "y\n"}, FILE_STR_ADD, FILE_STR_PREPEND, "x\ny\na\nb"},
        {"add with another option", "a\n", {"x"}, FILE_STR_ADD, kUnknown, std::nullopt},
        {"another mode", "a\n", {"a"}, kUnknown, FILE_STR_APPEND, std::nullopt},

        {"remove equal lines", "a\nb\na\nab\n", {"a"}, FILE_STR_REMOVE, 0, "b\nab\n"},
        {"remove cuts a given line at its newline", "a\nb\n", {"a\nb"}, FILE_STR_REMOVE, 0, "b\n"},
        {"remove an unterminated last line", "a\nb", {"b"}, FILE_STR_REMOVE, 0, "a\n"},
        {"remove keeps an unterminated last line", "a\nb", {"a"}, FILE_STR_REMOVE, 0, "b"},
        {"remove empty lines", "a\n\nb\n\n", {""}, FILE_STR_REMOVE, 0, "a\nb\n"},
        {"remove with an empty list", "a\nb", {}, FILE_STR_REMOVE, 0, "a\nb"},
        {"remove a long line", "a\n" + long_plain + "b\n", {std::string_view(long_plain).substr(0, 9000)},
         FILE_STR_REMOVE, 0, "a\nb\n"},

        {"substring", three, {"kcp-spamc"}, FILE_STR_REMOVE_MATCHING, FILE_STR_SUBSTRING, "first\nthird\n"},
        {"substring across a read buffer", "a\n" + long_with_pattern + "b\n", {"kcp-spamc"},
         FILE_STR_REMOVE_MATCHING, FILE_STR_SUBSTRING, "a\nb\n"},
        {"two prefixes", "ab\nba\ncd\nabc\n", {"a", "c"}, FILE_STR_REMOVE_MATCHING, FILE_STR_PREFIX, "ba\n"},
        {"prefix longer than the line", "ab\nabc\n", {"abc"}, FILE_STR_REMOVE_MATCHING, FILE_STR_PREFIX, "ab\n"},
        {"suffix ignores the newline", "xa\nax\nxa", {"a"}, FILE_STR_REMOVE_MATCHING, FILE_STR_SUFFIX, "ax\n"},
        {"a pattern's newline does not count", "ab\ncd\n", {"b\n"}, FILE_STR_REMOVE_MATCHING, FILE_STR_SUFFIX,
         "cd\n"},
        {"an empty pattern matches every line", "a\n\nb", {""}, FILE_STR_REMOVE_MATCHING, FILE_STR_PREFIX, ""},
        {"no patterns keep every line", "a\nb", {}, FILE_STR_REMOVE_MATCHING, FILE_STR_SUBSTRING, "a\nb"},
        {"unknown option matches nothing", three, {""}, FILE_STR_REMOVE_MATCHING, kUnknown, three},
        {"a line matched twice is dropped once", "aa\nb\n", {"a", "aa"}, FILE_STR_REMOVE_MATCHING,
         FILE_STR_SUBSTRING, "b\n"},
        {"bytes after a NUL count", std::string("a\0kcp\nb\n", 8), {"kcp"}, FILE_STR_REMOVE_MATCHING,
         FILE_STR_SUBSTRING, "b\n"},
    };
    for (const Case &c : cases) {
        // The case name is printed with any mismatch, since the loop has no SCOPED_TRACE.
        EXPECT_EQ(file_str_edit_text(c.old_content, c.lines, c.mode, c.option), c.expected) << c.name;
    }
}
