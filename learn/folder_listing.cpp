/*
 * Lists a Maildir++ folder's new/ and cur/, reading a directory only where it or the folder's own
 * directory changed since the mark (or on request, whole), and keeps each listed directory open in
 * FolderListing::dirs with its names in FolderListing::names. folder_unique_names then reuses
 * those listings and lists any directory this run skipped, so the full set of unique names costs
 * no second read of a listed directory.
 */
#include "folder_listing.h"

#include <cerrno>

std::optional<ListingFailure> list_folder(FolderListing &folder, int maildir, time_t mark, bool whole)
{
    // Checked once, by name below the Maildir: a change here marks both new/ and cur/ as changed.
    const bool folder_changed = changed_since(maildir, folder.name.c_str(), mark);
    for (std::size_t sub = 0; sub < kMessageDirs.size(); ++sub) {
        const bool changed = folder_changed || changed_since(folder.fd.get(), kMessageDirs[sub], mark);
        if (!whole && !changed) {
            continue;
        }
        OpenedDir dir = open_dir_below(folder.fd.get(), kMessageDirs[sub]);
        // A missing new/ or cur/ is no failure; its names stay nullopt and it is skipped.
        if (dir.state == OpenedDir::State::absent) {
            continue;
        }
        if (!dir.opened()) {
            // Returns at the first failure, so a failing new/ leaves cur/ unread.
            return ListingFailure{kMessageDirs[sub], dir.state, dir.error};
        }
        folder.names[sub] = list_names(dir.fd.get());
        if (!folder.names[sub]) {
            return ListingFailure{kMessageDirs[sub], OpenedDir::State::failed, errno};
        }
        folder.dirs[sub] = std::move(dir.fd);
        // Set only for directories actually listed, so listing an unchanged folder whole does not
        // move the mark.
        folder.changed = folder.changed || changed;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> folder_unique_names(FolderListing &folder)
{
    std::vector<std::string> uniques;
    // A mailbox without this folder has no messages in it, which is an empty list, not a failure.
    if (!folder.fd.valid()) {
        return uniques;
    }
    for (std::size_t sub = 0; sub < kMessageDirs.size(); ++sub) {
        if (!folder.names[sub]) {
            // A directory this run did not list is listed now, and its names are stored in folder
            // for any later use.
            OpenedDir dir = open_dir_below(folder.fd.get(), kMessageDirs[sub]);
            if (dir.state == OpenedDir::State::absent) {
                continue;
            }
            if (!dir.opened() || !(folder.names[sub] = list_names(dir.fd.get()))) {
                return std::nullopt;
            }
        }
        for (const DirName &entry : *folder.names[sub]) {
            uniques.push_back(unique_name(entry.name));
        }
    }
    return uniques;
}
