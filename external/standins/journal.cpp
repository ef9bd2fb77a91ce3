/*
 * Turns argument vectors into single JSON-style array lines and back. encode_string escapes only
 * quote, backslash and control bytes, and decode_string accepts only those escapes, so decoding an
 * encoded line returns the original arguments. journal_append creates the directory if needed and
 * adds one line with a single O_APPEND write. journal_read decodes every line of a file in order.
 */
#include "journal.h"

#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kcp_standins {

namespace {

void encode_string(std::string &out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                char escape[8];
                snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Returns 0 to 15 for a hex digit in either case, and -1 for anything else.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes the string that starts at text[pos] (a quote); pos ends after it.
std::optional<std::string> decode_string(std::string_view text, std::size_t &pos)
{
    // pos must point at the opening quote. On success it ends one past the closing quote.
    if (pos >= text.size() || text[pos] != '"') {
        return std::nullopt;
    }
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character of the text is refused.
        if (++pos >= text.size()) {
            return std::nullopt;
        }
        switch (text[pos]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            // Only the escapes journal_encode writes: \u00XX, one byte.
            if (pos + 4 >= text.size() || text[pos + 1] != '0' || text[pos + 2] != '0') {
                return std::nullopt;
            }
            int high = hex_digit(text[pos + 3]);
            int low = hex_digit(text[pos + 4]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            pos += 4;
            break;
        }
        default: return std::nullopt;
        }
    }
    // The text ended before a closing quote.
    return std::nullopt;
}

}  // namespace

std::string journal_path(std::string_view name)
{
    return std::string(kJournalDir) + "/" + std::string(name);
}

std::string journal_encode(const std::vector<std::string> &args)
{
    std::string line = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        encode_string(line, args[i]);
    }
    line += "]\n";
    return line;
}

std::optional<std::vector<std::string>> journal_decode(std::string_view line)
{
    // The newline is optional, so both std::getline output and raw lines with a newline decode.
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    // "[]" is the shortest valid line and decodes to an empty vector.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return std::nullopt;
    }
    std::vector<std::string> args;
    std::size_t pos = 1;
    // end indexes the closing ']', and arguments must finish before it.
    const std::size_t end = line.size() - 1;
    while (pos < end) {
        // A comma is required before each argument after the first. In '["a"x]' the 'x' fails
        // here, and in '[,"a"]' the leading comma fails in decode_string.
        if (!args.empty() && line[pos++] != ',') {
            return std::nullopt;
        }
        std::optional<std::string> arg = decode_string(line, pos);
        if (!arg || pos > end) {
            return std::nullopt;
        }
        args.push_back(std::move(*arg));
    }
    return args;
}

std::optional<std::string> journal_append(std::string_view name, const std::vector<std::string> &args)
{
    // EEXIST is accepted, so an existing directory is used as it is.
    if (mkdir(kJournalDir, 0755) != 0 && errno != EEXIST) {
        return std::string("cannot make ") + kJournalDir + ": " + strerror(errno);
    }
    const std::string path = journal_path(name);
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW refuses a link as
    // the journal file itself.
    kelto::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return "cannot open " + path + ": " + strerror(errno);
    }
    const std::string line = journal_encode(args);
    // The whole line goes in one write; a partial result is reported as a short write.
    const ssize_t written = write(fd.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        return "cannot write " + path + ": " + (written < 0 ? strerror(errno) : "short write");
    }
    // close is checked because a write error may only show up when the file is closed.
    if (fd.close() != 0) {
        return "cannot close " + path + ": " + strerror(errno);
    }
    return std::nullopt;
}

std::vector<std::vector<std::string>> journal_read(const std::string &path)
{
    std::vector<std::vector<std::string>> commands;
    // A missing file leaves the stream failed, so getline stops at once and the list is empty.
    // Binary mode reads the bytes untranslated.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::optional<std::vector<std::string>> args = journal_decode(line);
        if (!args) {
            throw std::runtime_error("not a journal line in " + path + ": " + line);
        }
        commands.push_back(std::move(*args));
    }
    return commands;
}

}  // namespace kcp_standins
