// The line edits of file_str on content in memory.
//
// Input: mode byte, option byte, line count byte, that many lines (each up
// to a NUL), then the old content (NULs included).
#include "fuzz_input.h"
#include "kelto/file_str.h"

#include <vector>

using kcpfuzz::require;

namespace {

std::vector<std::string_view> lines_of(std::string_view content)
{
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const std::size_t newline = content.find('\n');
        const std::size_t length = newline == std::string_view::npos ? content.size() : newline + 1;
        lines.push_back(content.substr(0, length));
        content.remove_prefix(length);
    }
    return lines;
}

std::string added(const std::vector<std::string_view> &lines)
{
    std::string text;
    for (std::string_view line : lines) {
        text.append(line);
        if (!line.ends_with('\n')) {
            text.push_back('\n');
        }
    }
    return text;
}

// Whole lines of old_content are dropped, the rest kept in order.
void check_removal(std::string_view old_content, const std::string &result)
{
    const std::vector<std::string_view> before = lines_of(old_content);
    std::size_t next = 0;
    for (std::string_view kept : lines_of(result)) {
        while (next < before.size() && before[next] != kept) {
            ++next;
        }
        require(next < before.size());
        ++next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kcpfuzz::Input input(data, size);
    const int mode = static_cast<int>(input.byte() % 4);
    const int option = static_cast<int>(input.byte() % 4);
    std::vector<std::string> owned(input.byte() % 4);
    for (std::string &line : owned) {
        line = input.c_string();
    }
    const std::vector<std::string_view> lines(owned.begin(), owned.end());
    const std::string_view old_content = input.rest();

    const std::optional<std::string> result = file_str_edit_text(old_content, lines, mode, option);
    if (mode == FILE_STR_ADD) {
        require(result.has_value() == (option == FILE_STR_PREPEND || option == FILE_STR_APPEND));
        if (option == FILE_STR_PREPEND) {
            require(*result == added(lines) + std::string(old_content));
        } else if (option == FILE_STR_APPEND) {
            require(result->starts_with(old_content) && result->ends_with(added(lines)));
            require(result->size() - old_content.size() - added(lines).size() <= 1);
        }
        return 0;
    }
    if (mode != FILE_STR_REMOVE && mode != FILE_STR_REMOVE_MATCHING) {
        require(!result.has_value());
        return 0;
    }
    require(result.has_value());
    check_removal(old_content, *result);
    // Removing again removes nothing more.
    require(file_str_edit_text(*result, lines, mode, option) == result);
    if (lines.empty() || (mode == FILE_STR_REMOVE_MATCHING && option > FILE_STR_SUBSTRING)) {
        require(*result == old_content);
    }
    return 0;
}
