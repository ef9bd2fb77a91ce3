/*
 * Tells whether a message's header carries the spam filter's mark, a field "X-Spam-Flag: YES".
 * read_spam_mark reads from a descriptor only until the header's empty line or the limit.
 * header_has_spam_mark then walks the header line by line and matches the field name and value
 * without regard to case or surrounding blanks.
 */
#include "spam_mark.h"

#include <cerrno>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr std::string_view kMarkField = "X-Spam-Flag";
constexpr std::string_view kMarkValue = "YES";
constexpr std::string_view kBlanks = " \t\r";

std::string_view trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // find_last_not_of cannot give npos here, since a non-blank was found: " YES \r" gives "YES".
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool same_word(std::string_view a, std::string_view b)
{
    // The lengths are compared first, so strncasecmp never reads past either view.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// True when line is a field "X-Spam-Flag: YES".
bool is_mark(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    return same_word(trim(line.substr(0, colon)), kMarkField) && same_word(trim(line.substr(colon + 1)), kMarkValue);
}

// Whether text holds an empty line: the header ends inside it.
bool holds_header_end(std::string_view text)
{
    return text.starts_with("\n") || text.starts_with("\r\n") || text.find("\n\n") != std::string_view::npos ||
           text.find("\n\r\n") != std::string_view::npos;
}

}  // namespace

bool header_has_spam_mark(std::string_view header)
{
    while (!header.empty()) {
        const std::size_t end = header.find('\n');
        const std::string_view line = header.substr(0, end);
        if (line.empty() || line == "\r") {
            return false;  // the empty line that ends the header
        }
        // A folded line starts with a blank and belongs to the field before it, so it is never
        // matched as a field of its own.
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        if (!continuation && is_mark(line)) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        header.remove_prefix(end + 1);
    }
    return false;
}

std::optional<bool> read_spam_mark(int fd, std::size_t limit)
{
    std::string header;
    char buffer[4096];
    // The end test runs on everything read so far, so reading stops after the chunk that holds the
    // empty line; at most limit bytes are read, and end of file stops it earlier.
    while (header.size() < limit && !holds_header_end(header)) {
        const std::size_t want = std::min(sizeof buffer, limit - header.size());
        const ssize_t got = read(fd, buffer, want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        header.append(buffer, static_cast<std::size_t>(got));
    }
    // Body bytes that came in the last chunk do no harm: header_has_spam_mark stops at the empty
    // line.
    return header_has_spam_mark(header);
}
