// Replacing a file's content so that no reader ever sees a part of it:
// file_str's edits of the panel's files, and spam-learn's memory in a
// mailbox's SpamAssassin directory.
#pragma once

#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelto {

// Owner, group and permission bits that the new file takes over.
struct FileAttributes {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

// The step at which replace_file gave up.
enum class ReplaceFailure {
    none,
    temp_not_regular,  // something other than a regular file sits at the temporary name
    temp_create,       // the temporary file could not be made
    write,
    sync_or_close,
    owner,
    mode,
    rename,
};

// Writes content into the new file temp (O_CREAT|O_EXCL|O_NOFOLLOW, after
// removing a stale regular file of that name), fsyncs it, gives it old's
// owner, group and mode through its descriptor (a file without old is
// created with mode 0666 less the umask; with old it is 0600 until then)
// and, when mtime is given, that time as its access and modification
// times, closes it and renames it to path. Both names are taken relative
// to the directory dir (AT_FDCWD: the working directory), so a caller that
// opened the directory without following links writes nowhere else. On
// failure temp is removed again and errno says why.
ReplaceFailure replace_file_at(int dir, const std::string &path, const std::string &temp, std::string_view content,
                               const std::optional<FileAttributes> &old, std::optional<time_t> mtime = std::nullopt);

inline ReplaceFailure replace_file(const std::string &path, const std::string &temp, std::string_view content,
                                   const std::optional<FileAttributes> &old)
{
    return replace_file_at(AT_FDCWD, path, temp, content, old);
}

}  // namespace kelto
