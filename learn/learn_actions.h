// Everything a spam-learn run does to a mailbox goes through one
// LearnActions: teaching a message to spamd, moving a taught ham message
// into the inbox and removing old spam. The real run applies each; a dry
// run (--dry-run) prints one line per message instead and changes
// nothing. Listing and judging decide what to do; the actions only carry it
// out, so a dry run shows exactly what the same folders would make a real
// run do.
#pragma once

#include "lesson.h"
#include "spamc_learn.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// A message of a folder as the actions see it.
struct FolderMessage {
    const std::string &address;  // local@domain as the panel database spells it
    const std::string &folder;   // ".Spam" or the ham folder
    const char *sub;             // "new" or "cur"
    const std::string &file;     // its file name
    int dir;                     // sub, open
};

class LearnActions {
public:
    virtual ~LearnActions() = default;

    // Teaches content, the bytes of message that were judged, as lesson
    // (spam or ham).
    virtual SpamcOutcome teach(const FolderMessage &message, std::string_view content, Lesson lesson) = 0;

    // A message judged to teach nothing (marked, filed, skipped).
    virtual void keep(const FolderMessage &message, Lesson lesson) = 0;

    // Moves message by a rename, which never replaces a file, to the name
    // target in the inbox's cur/ (inbox_cur, open). 0, or the errno.
    virtual int return_to_inbox(const FolderMessage &message, int inbox_cur, const std::string &target) = 0;

    // Removes message. 0, or the errno.
    virtual int expunge(const FolderMessage &message) = 0;
};

// Applies every action.
std::unique_ptr<LearnActions> make_applying_actions();

// Prints each action to out, "ADDRESS FOLDER SUB/FILE WORD" with WORD the
// lesson, "return" or "expunge" (control characters of names shown as
// "?"), and changes nothing: teaching succeeds without spamc, moves and
// removals succeed without touching a file.
std::unique_ptr<LearnActions> make_printing_actions(FILE *out);
