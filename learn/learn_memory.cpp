/*
 * Converts a mailbox's memory between its line text and LearnMemory, and opens, reads and replaces
 * the memory file. memory_open opens the file once, refusing links and anything but a regular
 * file, and takes its modification time as the mark; memory_ham_folder and memory_read both read
 * through that one descriptor, one by pread at offset 0 and the other after seeking to the start,
 * so either may come first. memory_write writes memory_text's text as a new file whose
 * modification time is the mark. Failures are reported through errno, which memory_problem turns
 * into log text.
 */
#include "learn_memory.h"

#include "learn_paths.h"
#include "opened_file.h"
#include "kelto/file_helpers.h"
#include "kelto/replace_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kHamFolderWord = "ham-folder";
constexpr std::string_view kTaughtWord = "taught";

// The first word of line and the rest after one blank.
std::pair<std::string_view, std::string_view> split_word(std::string_view line)
{
    // Splits at the first blank only: "spam 12 ham 3" gives "spam" and "12 ham 3"; a line without
    // a blank gives the whole line and an empty rest.
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        return {line, {}};
    }
    return {line.substr(0, blank), line.substr(blank + 1)};
}

std::optional<unsigned long long> number(std::string_view text)
{
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Accepts only digits making up all of text: "", "12x", "-1", "+1" and a value past unsigned
    // long long's range are all refused.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "spam N ham M" into memory's counts; false when it is no such text.
bool parse_taught(std::string_view text, LearnMemory &memory)
{
    // Traced on "spam 12 ham 3": "spam" then "12 ham 3", "12" then "ham 3", "ham" then "3". A word
    // after the ham count leaves "3 x" as the count, which number refuses.
    const auto [spam_word, after_spam] = split_word(text);
    const auto [spam_count, after_spam_count] = split_word(after_spam);
    const auto [ham_word, ham_count] = split_word(after_spam_count);
    const std::optional<unsigned long long> spam = number(spam_count);
    const std::optional<unsigned long long> ham = number(ham_count);
    if (spam_word != "spam" || ham_word != "ham" || !spam || !ham) {
        return false;
    }
    // memory changes only when all four parts are valid.
    memory.taught_spam = *spam;
    memory.taught_ham = *ham;
    return true;
}

bool printable_line(std::string_view text)
{
    return !text.empty() && text.find('\n') == std::string_view::npos;
}

}  // namespace

std::string memory_text(const LearnMemory &memory)
{
    std::string text;
    if (printable_line(memory.ham_folder)) {
        text.append(kHamFolderWord).append(" ").append(memory.ham_folder).append("\n");
    }
    // Always written, even as 0 and 0, so a memory read back has its counts and never falls back
    // to counting its lines.
    text.append(kTaughtWord)
        .append(" spam ")
        .append(std::to_string(memory.taught_spam))
        .append(" ham ")
        .append(std::to_string(memory.taught_ham))
        .append("\n");
    for (const auto &[name, lesson] : memory.lessons) {
        if (printable_line(name)) {
            // The map's order makes the text sorted by name, the same text for the same memory.
            text.append(lesson_word(lesson)).append(" ").append(name).append("\n");
        }
    }
    return text;
}

LearnMemory memory_parse(std::string_view text)
{
    LearnMemory memory;
    bool counted = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line end is still read, and then ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto [word, rest] = split_word(line);
        // An empty line, a lone word and a word followed only by a blank are skipped.
        if (rest.empty()) {
            continue;
        }
        if (word == kHamFolderWord) {
            memory.ham_folder = rest;
        } else if (word == kTaughtWord) {
            // parse_taught comes first so it runs on every taught line; once one has parsed, a
            // later bad one cannot clear counted, while a later good one overwrites the counts.
            counted = parse_taught(rest, memory) || counted;
        } else if (const std::optional<Lesson> lesson = lesson_of_word(word)) {
            // A name given twice keeps its last lesson; a line whose first word is no lesson is
            // dropped.
            memory.lessons[std::string(rest)] = *lesson;
        }
    }
    if (!counted) {
        // Written before the counts were kept: what it remembers as taught.
        for (const auto &[name, lesson] : memory.lessons) {
            memory.taught_spam += lesson == Lesson::spam ? 1 : 0;
            memory.taught_ham += lesson == Lesson::ham ? 1 : 0;
        }
    }
    return memory;
}

std::optional<MemoryFile> memory_open(int dir)
{
    OpenedFile opened = open_file_below(dir, learn::kMemoryFileName, Links::refuse);
    switch (opened.state) {
    case OpenedFile::State::opened:
        break;
    case OpenedFile::State::absent:
        // No memory yet: an invalid descriptor and mark 0, not a failure.
        return MemoryFile{};
    case OpenedFile::State::link:
        // These errno values are the ones memory_problem names.
        errno = ELOOP;
        return std::nullopt;
    case OpenedFile::State::not_a_file:
        errno = EINVAL;
        return std::nullopt;
    case OpenedFile::State::failed:
        errno = opened.error;
        return std::nullopt;
    }
    // Checked on the stat taken at opening; st_size is signed, hence the cast.
    if (static_cast<unsigned long long>(opened.st.st_size) > kMemoryLimitBytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    // The mark keeps whole seconds; the nanoseconds of the modification time are dropped.
    return MemoryFile{std::move(opened.fd), opened.st.st_mtim.tv_sec};
}

std::optional<std::string> memory_ham_folder(const MemoryFile &file)
{
    if (!file.fd.valid()) {
        return std::string();
    }
    // The first line is at most the word, a blank, a name of NAME_MAX bytes
    // and a line end.
    char head[kHamFolderWord.size() + 1 + 255 + 1];
    ssize_t got;
    do {
        // pread leaves the file offset alone, so this read does not disturb memory_read.
        got = pread(file.fd.get(), head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return std::nullopt;
    }
    const std::string_view text(head, static_cast<std::size_t>(got));
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        // No line end within those bytes means the first line names no ham folder.
        return std::string();
    }
    const auto [word, rest] = split_word(text.substr(0, end));
    return word == kHamFolderWord ? std::string(rest) : std::string();
}

std::optional<LearnMemory> memory_read(const MemoryFile &file)
{
    if (!file.fd.valid()) {
        return LearnMemory{};
    }
    // Starts from the beginning whatever was read through this descriptor before.
    if (lseek(file.fd.get(), 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    // Its owner may make it grow after it was looked at (EFBIG).
    std::optional<std::string> text = read_at_most(file.fd.get(), kMemoryLimitBytes);
    if (!text) {
        return std::nullopt;
    }
    return memory_parse(*text);
}

int memory_write(int dir, const LearnMemory &memory, time_t mark)
{
    struct stat owner;
    // The directory's owner and group become the new file's.
    if (fstat(dir, &owner) != 0) {
        return -1;
    }
    const kelto::ReplaceFailure failure =
        kelto::replace_file_at(dir, learn::kMemoryFileName, learn::kMemoryTempName, memory_text(memory),
                               kelto::FileAttributes{owner.st_uid, owner.st_gid, 0600}, mark);
    // Any failure of the replacement maps to -1.
    return failure == kelto::ReplaceFailure::none ? 0 : -1;
}

std::string memory_problem(int error)
{
    switch (error) {
    case ELOOP:
        return "it is a link";
    case EINVAL:
        return "it is no regular file";
    case EFBIG:
        // 32 MiB is 32 << 20, so this prints "it is larger than 32 MiB".
        return "it is larger than " + std::to_string(kMemoryLimitBytes >> 20) + " MiB";
    default:
        return strerror(error);
    }
}
