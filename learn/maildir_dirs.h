// A mailbox's directories as a root process sees them in a tree that the
// mailbox's user can write: every directory below the mail names root is
// opened without following a link, and folders are listed by name only.
#pragma once

#include "kelto/unique_fd.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// The outcome of opening a directory below another.
struct OpenedDir {
    enum class State {
        opened,
        absent,   // nothing of that name
        refused,  // a link, or no directory
        failed,   // error holds the errno
    };
    State state = State::failed;
    kelto::UniqueFd fd;
    int error = 0;

    bool opened() const { return state == State::opened; }
};

// Opens directory name in dir (O_DIRECTORY|O_NOFOLLOW): a symbolic link at
// name is refused, never followed.
OpenedDir open_dir_below(int dir, const char *name);

// Whether directory name in dir changed in the second of mark or later (its
// change or modification time): only then can it hold what a run that
// started at mark did not see. True also when it cannot be looked at, so
// that opening it reports why.
bool changed_since(int dir, const char *name, time_t mark);

// One name of a directory, with its type as the directory tells it
// (DT_REG, DT_LNK, ..., DT_UNKNOWN where the file system does not say).
struct DirName {
    std::string name;
    unsigned char type;
};

// The names in the open directory dir, in byte order, without "." and ".."
// and without other names that start with a dot (no message of a Maildir
// does). nullopt, errno set, when it cannot be read.
std::optional<std::vector<DirName>> list_names(int dir);

// Whether name in dir, listed with type, is a regular file as far as the
// directory and a look without following a link tell. A name whose type
// the directory does not give is looked at (fstatat); nothing is opened.
bool listed_as_file(int dir, const DirName &entry);

// A message's Maildir unique name: its file name up to the ":" that starts
// its flags.
std::string unique_name(const std::string &file);

// When a message was delivered, as its unique name tells it: the seconds
// since the epoch before its first ".", as every Maildir writer names
// files. nullopt when the name does not start that way.
std::optional<time_t> delivery_time(const std::string &unique);

// The name that a message's user chose, with control characters shown as
// "?": it goes on a terminal or into a log line.
std::string printable_name(const std::string &name);
