// A mailbox's memory of what spam-learn taught its Bayes store: one line
// per message of its Spam and ham folders, keyed by the message's Maildir
// unique name (its file name before the ":" of the flags), with the
// lesson. The file lies in the mailbox's SpamAssassin directory, beside
// the store it describes: removing the store and the memory together
// teaches everything again.
//
// The file's modification time is the mark: the start of the last run that
// handled everything that had arrived before it. A folder directory that
// has not changed since (its change and modification times, in whole
// seconds, both before the mark) holds nothing new and is not listed.
//
// The directory is writable by the mailbox's user (spamd writes the store
// into it): the file is read without following a link and only when it is
// a regular file, and written as a new file under a temporary name that
// replaces it by a rename.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What became of a message of the two folders.
enum class Lesson {
    spam,     // taught as spam
    ham,      // taught as ham
    marked,   // in the Spam folder with the filter's mark: the filter's own verdict, nothing taught
    skipped,  // empty or over the scanning limit: never taught
};

struct LearnMemory {
    std::map<std::string, Lesson> lessons;  // by unique name
};

// The memory as text, and back: "<lesson> <unique name>" lines. Lines that
// are no such line are left out; a name with a line break is not kept.
std::string memory_text(const LearnMemory &memory);
LearnMemory memory_parse(std::string_view text);

// The mark of the memory in the SpamAssassin directory dir into *mark (0
// when there is no memory yet). -1, errno set, when the memory's name
// holds something other than a regular file (ELOOP for a link) or cannot
// be looked at.
int memory_mark(int dir, time_t *mark);

// The memory in dir; empty when there is none. nullopt, errno set, as for
// memory_mark or when it cannot be read.
std::optional<LearnMemory> memory_read(int dir);

// Replaces the memory in dir with memory, its mark set to mark: a new file
// under the temporary name (a stale one is removed first), owned by the
// directory's owner and group with mode 0600 (the store beside it is that
// user's too, and spamd runs as that user; a root-owned file would be one
// the mailbox's user could neither read nor remove), written in full and
// synced, then renamed over the memory. 0; -1, errno set, with the
// temporary file removed again.
int memory_write(int dir, const LearnMemory &memory, time_t mark);
