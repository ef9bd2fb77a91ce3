// Listing a mailbox's Spam or ham folder: the names in its new/ and cur/,
// for the directories that may hold something the last complete run did
// not see. A directory whose change and modification times (whole seconds)
// are both before the mark, in a folder whose own directory is too, holds
// nothing new and is not read: a run over unchanged mailboxes reads no
// message. The folder's own directory counts because a folder renamed
// into place (an IMAP RENAME moves only that directory) brings its new/
// and cur/ with their old times.
#pragma once

#include "lesson.h"
#include "maildir_dirs.h"
#include "kelto/unique_fd.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// A Maildir's directories of messages: new ones, then seen ones.
inline constexpr std::array<const char *, 2> kMessageDirs = {"new", "cur"};

struct FolderListing {
    std::string name;  // ".Spam" or the ham folder
    FolderKind kind = FolderKind::spam;
    kelto::UniqueFd fd;  // invalid when the mailbox has no such folder
    // Per entry of kMessageDirs, where this run listed it: the directory,
    // open, and its names.
    std::array<kelto::UniqueFd, 2> dirs;
    std::array<std::optional<std::vector<DirName>>, 2> names;
    // Whether a directory listed had changed since the mark (rather than
    // being listed whole on request): only then has the mark to move.
    bool changed = false;

    bool listed_any() const { return names[0].has_value() || names[1].has_value(); }
};

// Why a directory of the folder could not be listed.
struct ListingFailure {
    const char *dir;           // the entry of kMessageDirs
    OpenedDir::State state;    // refused (a link, no directory) or failed
    int error = 0;             // failed: the errno
};

// Lists folder's new/ and cur/ (folder.fd open) where they or the folder
// changed since mark, or both when whole. A directory that is not there is
// not listed. nullopt when all went well; else what failed, the other
// directory unread.
std::optional<ListingFailure> list_folder(FolderListing &folder, int maildir, time_t mark, bool whole);

// The unique names of every message now in folder: what this run listed,
// and a listing of the directories it did not. nullopt when one cannot be
// listed.
std::optional<std::vector<std::string>> folder_unique_names(FolderListing &folder);
