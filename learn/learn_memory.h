// A mailbox's memory of what spam-learn taught its Bayes store: one line
// per message of its Spam and ham folders, keyed by the message's Maildir
// unique name (its file name before the ":" of the flags), with the
// lesson; the ham folder that its mark covers; and how many messages were
// taught as spam and as ham over all runs. The file lies in the mailbox's
// SpamAssassin directory, beside the store it describes: removing the
// store and the memory together teaches everything again.
//
// The file's modification time is the mark: the start of the last run that
// handled everything that had arrived before it. A folder whose directory
// and new/ and cur/ have not changed since (their change and modification
// times, in whole seconds, all before the mark) holds nothing new and is
// not listed; a ham folder other than the one the memory names is listed
// whole.
//
// The directory is writable by the mailbox's user (spamd writes the store
// into it): the file is read without following a link, only when it is a
// regular file and only up to kMemoryLimitBytes, and written as a new file
// under a temporary name that replaces it by a rename.
//
// The text:
//   ham-folder .NotSpam
//   taught spam 12 ham 3
//   spam 1765400001.M1P101.mx
//   marked 1765400003.M3P103.mx
// A memory without the first two lines (as spam-learn wrote it before it
// kept them) still reads: its ham folder is unknown, so the next run lists
// that folder whole, and its counts are those of its spam and ham lines.
#pragma once

#include "lesson.h"
#include "kelto/unique_fd.h"

#include <cstddef>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A memory of 100 000 messages is about 4 MiB.
inline constexpr std::size_t kMemoryLimitBytes = 32u << 20;

struct LearnMemory {
    std::map<std::string, Lesson> lessons;  // by unique name
    std::string ham_folder;                 // "" when the memory does not say
    unsigned long long taught_spam = 0;
    unsigned long long taught_ham = 0;
};

// The memory as text, and back. Lines that are no such line are left out;
// a name with a line break is not kept.
std::string memory_text(const LearnMemory &memory);
LearnMemory memory_parse(std::string_view text);

// The memory file of a SpamAssassin directory, open for reading.
struct MemoryFile {
    kelto::UniqueFd fd;  // invalid when there is no memory yet
    time_t mark = 0;     // 0 when there is no memory yet
};

// Opens the memory in the SpamAssassin directory dir. nullopt, errno set,
// when its name holds something other than a regular file (ELOOP for a
// link, EINVAL for anything else), when it is larger than
// kMemoryLimitBytes (EFBIG), or when it cannot be opened or looked at.
std::optional<MemoryFile> memory_open(int dir);

// The ham folder that the memory's first line names, read without the rest
// of the file: "" when there is no memory or its first line names none.
// nullopt, errno set, when it cannot be read.
std::optional<std::string> memory_ham_folder(const MemoryFile &file);

// The whole memory; empty when there is none. nullopt, errno set, when it
// cannot be read or has grown past kMemoryLimitBytes (EFBIG).
std::optional<LearnMemory> memory_read(const MemoryFile &file);

// Replaces the memory in dir with memory, its mark set to mark: a new file
// under the temporary name (a stale one is removed first), owned by the
// directory's owner and group with mode 0600 (the store beside it is that
// user's too, and spamd runs as that user; a root-owned file would be one
// the mailbox's user could neither read nor remove), written in full and
// synced, then renamed over the memory. 0; -1, errno set, with the
// temporary file removed again.
int memory_write(int dir, const LearnMemory &memory, time_t mark);

// Why opening or reading the memory failed, for a log line.
std::string memory_problem(int error);
