#include "kelto/replace_file.h"

#include "kelto/file_helpers.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelto {
namespace {

// The temporary file, from an O_EXCL open, so a valid descriptor means this
// edit made it: removed when it goes out of scope, unless it has taken the
// edited file's place.
class TempFile {
public:
    TempFile(int dir, const std::string &name, int fd) : dir_(dir), name_(name), fd_(fd), ours_(fd >= 0) {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        const int saved = errno;  // the caller reports the failure that brought us here
        fd_.reset();
        if (ours_) {
            (void)unlinkat(dir_, name_.c_str(), 0);  // best effort; the edit has failed already
        }
        errno = saved;
    }

    bool created() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    int close() { return fd_.close(); }
    void renamed() { ours_ = false; }

private:
    int dir_;
    std::string name_;
    kelto::UniqueFd fd_;
    bool ours_;
};

// A regular file at the temporary name is left over from an edit that died;
// under the lock nobody else writes it. Anything else there was put there.
ReplaceFailure clear_temp_name(int dir, const std::string &temp)
{
    struct stat there;
    if (fstatat(dir, temp.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? ReplaceFailure::none : ReplaceFailure::temp_create;
    }
    if (!S_ISREG(there.st_mode)) {
        errno = EEXIST;
        return ReplaceFailure::temp_not_regular;
    }
    if (unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) {
        return ReplaceFailure::temp_create;
    }
    return ReplaceFailure::none;
}

}  // namespace

ReplaceFailure replace_file_at(int dir, const std::string &path, const std::string &temp, std::string_view content,
                               const std::optional<FileAttributes> &old, std::optional<time_t> mtime)
{
    if (const ReplaceFailure failure = clear_temp_name(dir, temp); failure != ReplaceFailure::none) {
        return failure;
    }

    // 0600 while the old file's mode is still to come: its content must not
    // be readable by more people in the meantime.
    const mode_t create_mode = old ? 0600 : 0666;
    TempFile file(dir, temp,
                  openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
    if (!file.created()) {
        return ReplaceFailure::temp_create;  // whatever is there is not ours to remove
    }

    if (!write_all(file.fd(), content)) {
        return ReplaceFailure::write;
    }
    if (fsync(file.fd()) != 0) {
        return ReplaceFailure::sync_or_close;
    }
    // Through the descriptor, so no link is followed, and before the rename,
    // so the new file never shows other permissions. Owner first: chown
    // clears set-id bits.
    if (old) {
        if (fchown(file.fd(), old->owner, old->group) != 0) {
            return ReplaceFailure::owner;
        }
        if (fchmod(file.fd(), old->mode) != 0) {
            return ReplaceFailure::mode;
        }
    }
    if (mtime) {
        const struct timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
        if (futimens(file.fd(), times) != 0) {
            return ReplaceFailure::sync_or_close;
        }
    }
    if (file.close() != 0) {
        return ReplaceFailure::sync_or_close;
    }
    if (renameat(dir, temp.c_str(), dir, path.c_str()) != 0) {
        return ReplaceFailure::rename;
    }
    file.renamed();
    return ReplaceFailure::none;
}

}  // namespace kelto
