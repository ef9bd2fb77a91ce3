// What a message of a mailbox's Spam or ham folder teaches its Bayes store,
// decided from the folder it lies in, what its header says of the filter's
// verdict and what the mailbox's memory holds of it. Nothing here reads a
// file: the parts that list, read and teach feed it.
//
// The filter's traces: spamd adds "X-Spam-Status: No, ..." or "Yes, ..."
// to every message it scans (and replaces such fields that arrive with the
// message), and "X-Spam-Flag: YES" to what it judges spam. spam-hook files
// spam into the Spam folder as it was received, without either field.
// Hence, in the Spam folder:
//   - X-Spam-Status "No": the filter passed it as clean and its user moved
//     it there: a correction, taught as spam;
//   - X-Spam-Flag YES or X-Spam-Status "Yes": the filter's own marked spam;
//   - no X-Spam-Status: the filter's own filing, or mail that never passed
//     the filter.
// The last two teach nothing: teaching the filter its own verdicts would
// only confirm its mistakes that no user looked at. Everything in the ham
// folder was put there by its user and is taught as ham.
#pragma once

#include <optional>
#include <string_view>

enum class Lesson {
    spam,     // taught as spam
    ham,      // taught as ham
    marked,   // in the Spam folder with the filter's mark: nothing taught
    filed,    // in the Spam folder without any verdict of the filter: nothing taught
    skipped,  // empty, over the scanning limit or not the mailbox owner's: never taught
};

enum class FolderKind {
    spam,  // the Spam folder
    ham,   // the ham folder (.NotSpam or --ham-folder)
};

// The filter's verdict as a message's header tells it.
struct HeaderFacts {
    enum class Status {
        none,  // no X-Spam-Status field
        no,    // a field whose value starts with the word "No"
        yes,   // a field whose value starts with the word "Yes"
    };
    bool flagged = false;  // an X-Spam-Flag field with the value YES
    Status status = Status::none;

    bool operator==(const HeaderFacts &) const = default;
};

// The facts of header: a message's bytes from its start; only the header
// counts, which ends at the first empty line (or with the text). Field
// names match in any letter case, values after leading blanks, the words
// YES, Yes and No in any letter case and ending the value or followed by
// something that is no letter ("No, score=1.2"). A folded continuation
// line is never a field of its own. Where fields disagree, "Yes" wins over
// "No": only what the filter plainly passed as clean is ever a correction.
HeaderFacts header_facts(std::string_view message);

// Whether a message met in a folder of kind must be judged, given what the
// memory holds of it (nothing: never met). In the Spam folder only a
// message taught as ham is new: its user moved it back. In the ham folder
// everything is new but what was taught as ham or can never be taught.
bool needs_judging(FolderKind kind, std::optional<Lesson> remembered);

// What a message teaches that needs judging: in the ham folder, ham; in
// the Spam folder, spam when it was taught as ham before (its user moved
// it back, whatever its header says), else as its header tells (above).
// Never skipped: that is decided from the file, before its header is read.
Lesson lesson_for(FolderKind kind, const HeaderFacts &facts, std::optional<Lesson> remembered);

// The word for lesson in the memory and in --dry-run's lines ("spam",
// "ham", "marked", "filed", "skipped"), and back.
std::string_view lesson_word(Lesson lesson);
std::optional<Lesson> lesson_of_word(std::string_view word);
