/*
 * Opens path once, stats that same descriptor, refuses anything but a regular file, reads all its
 * bytes and returns them with the owner, group and permission bits; each failure is printed and
 * gives nullopt.
 */
#include "read_old_file.h"

#include "kelto/error.h"
#include "kelto/file_helpers.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kelto::detail {
std::optional<OldFile> read_old_file(const char *path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO before fstat can refuse it.
    kelto::UniqueFd file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        print_error(0, "Unable to open file %s: %s\n", path, strerror(errno));
        return std::nullopt;
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        print_error(0, "file_str: Unable to stat file %s: %s\n", path, strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        errno = 0;
        print_error(0, "file_str: %s is not a regular file\n", path);
        return std::nullopt;
    }
    std::optional<std::string> content = read_all(file.get());
    if (!content) {
        print_error(0, "Unable to read file %s: %s\n", path, strerror(errno));
        return std::nullopt;
    }
    // Masking with 07777 keeps the permission, set-id and sticky bits and drops the type bits.
    OldFile old{std::move(*content), {info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 07777)}};
    if (file.close() != 0) {
        print_error(0, "Unable to close file %s: %s\n", path, strerror(errno));
        return std::nullopt;
    }
    return old;
}

}  // namespace kelto::detail
