// Writing the stand-ins' small configuration files safely as root: inside a
// directory opened without following links, through a temporary file and a
// rename, never rewriting a file whose content would not change.
#pragma once

#include "kelto/unique_fd.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace kcp_standins {

// Who a written file or made directory belongs to, and its mode.
struct FileOwner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Opens the existing directory path for *at calls; no component may be a
// symbolic link, so a link planted in a mailbox tree cannot send a root
// process elsewhere. Invalid, with errno set, on failure.
kelto::UniqueFd open_directory_nofollow(const std::string &path);

// Opens directory name in dir, making it first with owner when missing.
// Invalid, with errno set, on failure (also when name is a link).
kelto::UniqueFd open_or_make_directory(int dir, const char *name, const FileOwner &owner);

// The content of regular file name in dir; "" when it does not exist;
// nullopt, with errno set, when it cannot be read or is no regular file.
std::optional<std::string> read_file_at(int dir, const char *name);

// Gives file name in dir the content text, owned by owner: unchanged when
// it already holds exactly text (then not even its times change);
// otherwise written in full to a temporary file in dir that then replaces
// it, so a reader sees the old or the new content, never a part. 0 on
// success (1 when nothing had to change), -1 with errno set on failure,
// when no temporary file is left behind.
int write_file_at(int dir, const char *name, const std::string &text, const FileOwner &owner);

// Removes file name in dir if it exists: 0 also when it did not; -1 with
// errno set on failure.
int remove_file_at(int dir, const char *name);

}  // namespace kcp_standins
