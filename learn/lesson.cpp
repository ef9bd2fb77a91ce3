/*
 * Turns a message's header and the memory's record into a Lesson. header_facts splits the header
 * into lines, and add_field updates HeaderFacts from the two filter fields. needs_judging and
 * lesson_for then combine those facts with the folder kind and the remembered lesson. kLessonWords
 * is the only mapping between lessons and their memory words, and both directions are searched in
 * it.
 */
#include "lesson.h"

#include <array>
#include <cctype>
#include <strings.h>
#include <utility>

namespace {

constexpr std::string_view kFlagField = "X-Spam-Flag";
constexpr std::string_view kStatusField = "X-Spam-Status";

// Both lesson_word and lesson_of_word read this table, so a Lesson with no entry gets an empty
// word and cannot be read back.
constexpr std::array<std::pair<Lesson, std::string_view>, 5> kLessonWords = {{
    {Lesson::spam, "spam"},
    {Lesson::ham, "ham"},
    {Lesson::marked, "marked"},
    {Lesson::filed, "filed"},
    {Lesson::skipped, "skipped"},
}};

bool is_blank(char c)
{
    // The carriage return counts as a blank, so lines ending in CRLF trim to the same value.
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool same_letters(std::string_view a, std::string_view b)
{
    // Length-checked first, so strncasecmp compares exactly the view's bytes even though a
    // string_view need not end in NUL; "x-spam-flag" matches kFlagField.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether value (leading blanks gone) starts with word as a whole word:
// "No, score=1.2" and "No" do, "Nothing" does not.
bool starts_with_word(std::string_view value, std::string_view word)
{
    // "No, score=1.2": the two letters match and ',' is no letter, so true; "Nothing": 't' is a
    // letter, so false.
    return value.size() >= word.size() && same_letters(value.substr(0, word.size()), word) &&
           (value.size() == word.size() || !std::isalpha(static_cast<unsigned char>(value[word.size()])));
}

void add_field(std::string_view line, HeaderFacts &facts)
{
    const std::size_t colon = line.find(':');
    // A line without a colon, such as a malformed one, adds nothing.
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = trim_blanks(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (same_letters(name, kFlagField)) {
        // Once any X-Spam-Flag field is YES, flagged stays true; the trimmed value must be exactly
        // YES in any case, so "YES, x" does not count.
        facts.flagged = facts.flagged || same_letters(value, "YES");
    } else if (same_letters(name, kStatusField)) {
        // Yes always overrides; No is taken only while no status was seen, so a No after a Yes
        // never lowers it.
        if (starts_with_word(value, "Yes")) {
            facts.status = HeaderFacts::Status::yes;
        } else if (starts_with_word(value, "No") && facts.status == HeaderFacts::Status::none) {
            facts.status = HeaderFacts::Status::no;
        }
    }
}

}  // namespace

HeaderFacts header_facts(std::string_view message)
{
    HeaderFacts facts;
    while (!message.empty()) {
        const std::size_t end = message.find('\n');
        const std::string_view line = message.substr(0, end);
        // A lone "\r" is the empty line of a CRLF header.
        if (line.empty() || line == "\r") {
            break;  // the empty line that ends the header
        }
        if (line.front() != ' ' && line.front() != '\t') {  // a continuation line belongs to the field before
            add_field(line, facts);
        }
        // A last line without a newline is still examined before the scan ends.
        if (end == std::string_view::npos) {
            break;
        }
        message.remove_prefix(end + 1);
    }
    return facts;
}

// In the Spam folder, a message remembered as marked needs no judging, but one remembered as ham
// does; in the ham folder, one remembered as spam needs judging again.
bool needs_judging(FolderKind kind, std::optional<Lesson> remembered)
{
    if (!remembered) {
        return true;
    }
    if (kind == FolderKind::spam) {
        return *remembered == Lesson::ham;
    }
    return *remembered != Lesson::ham && *remembered != Lesson::skipped;
}

Lesson lesson_for(FolderKind kind, const HeaderFacts &facts, std::optional<Lesson> remembered)
{
    if (kind == FolderKind::ham) {
        return Lesson::ham;
    }
    // A lesson of ham, remembered and now found in the Spam folder, is taught as spam whatever the
    // header says.
    if (remembered == Lesson::ham) {
        return Lesson::spam;
    }
    if (facts.flagged || facts.status == HeaderFacts::Status::yes) {
        return Lesson::marked;
    }
    // Neither flagged nor any status field: filed.
    return facts.status == HeaderFacts::Status::no ? Lesson::spam : Lesson::filed;
}

std::string_view lesson_word(Lesson lesson)
{
    for (const auto &[known, word] : kLessonWords) {
        if (known == lesson) {
            return word;
        }
    }
    return {};
}

std::optional<Lesson> lesson_of_word(std::string_view word)
{
    for (const auto &[lesson, known] : kLessonWords) {
        // The match is case-sensitive, so "Spam" gives nullopt.
        if (known == word) {
            return lesson;
        }
    }
    return std::nullopt;
}
