/*
 * Writes small files through directory descriptors. open_directory_nofollow walks down from "/"
 * with O_NOFOLLOW at every step, and open_or_make_directory opens or creates one level under that.
 * write_file_at compares against read_file_at and, only on a difference, writes a temporary dot
 * file and renames it over the target. Every failure comes back as -1 or an invalid descriptor,
 * with errno set.
 */
#include "config_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kcp_standins {

namespace {

// The temporary file's name for name: a dot file beside it, unique to this
// process and call.
std::string temporary_name(const char *name)
{
    // The counter grows on each call, so for name "x" in process 42 the first two calls give
    // ".x.tmp.42.1" and ".x.tmp.42.2".
    static unsigned calls = 0;
    std::string temporary = ".";
    temporary += name;
    temporary += ".tmp." + std::to_string(getpid()) + "." + std::to_string(++calls);
    return temporary;
}

bool write_all_to(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 is treated as failure, so the loop cannot spin without making
        // progress.
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Writes text into the new file fd with owner, durably; false with errno.
bool fill_new_file(int fd, const std::string &text, const FileOwner &owner)
{
    // Ownership is set before the mode, so the final mode is not altered by the chown. fsync comes
    // last, so the later rename only publishes data that is already on disk.
    return write_all_to(fd, text) && fchown(fd, owner.uid, owner.gid) == 0 && fchmod(fd, owner.mode) == 0 &&
           fsync(fd) == 0;
}

}  // namespace

kelto::UniqueFd open_directory_nofollow(const std::string &path)
{
    // The walk always starts at "/", so an empty or relative path is refused with EINVAL.
    if (path.empty() || path.front() != '/') {
        errno = EINVAL;
        return kelto::UniqueFd();
    }
    kelto::UniqueFd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 1;
    // The loop ends once an openat fails and leaves that errno in place. Empty parts are skipped:
    // "/a//b/" opens "a" and then "b".
    while (dir.valid() && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (!part.empty()) {
            dir = kelto::UniqueFd(openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        start = end + 1;
    }
    return dir;
}

kelto::UniqueFd open_or_make_directory(int dir, const char *name, const FileOwner &owner)
{
    kelto::UniqueFd sub(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Any error other than ENOENT is returned unchanged, including the one O_NOFOLLOW gives for a
    // link.
    if (sub.valid() || errno != ENOENT) {
        return sub;
    }
    // EEXIST is accepted, because the directory may have appeared since the openat above. The
    // fchmod below sets the exact mode regardless of the umask.
    if (mkdirat(dir, name, owner.mode) != 0 && errno != EEXIST) {
        return kelto::UniqueFd();
    }
    sub = kelto::UniqueFd(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.valid() && (fchown(sub.get(), owner.uid, owner.gid) != 0 || fchmod(sub.get(), owner.mode) != 0)) {
        return kelto::UniqueFd();
    }
    return sub;
}

std::optional<std::string> read_file_at(int dir, const char *name)
{
    // O_NONBLOCK keeps open from waiting on a FIFO; the S_ISREG check then rejects it.
    kelto::UniqueFd file(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        // A missing file reads as "", the same as an empty one.
        return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

int write_file_at(int dir, const char *name, const std::string &text, const FileOwner &owner)
{
    // If the read fails (nullopt), the file is simply rewritten.
    std::optional<std::string> old = read_file_at(dir, name);
    if (old && *old == text) {
        struct stat st;
        // Same content: only an owner or mode out of line needs the rewrite.
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == owner.uid &&
            st.st_gid == owner.gid && (st.st_mode & 07777) == owner.mode) {
            return 1;
        }
    }
    const std::string temporary = temporary_name(name);
    kelto::UniqueFd file(
        openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner.mode & 0600));
    if (!file.valid()) {
        return -1;
    }
    if (!fill_new_file(file.get(), text, owner) || renameat(dir, temporary.c_str(), dir, name) != 0) {
        // errno is saved because unlinkat may overwrite it.
        const int saved = errno;
        (void)unlinkat(dir, temporary.c_str(), 0);  // the failure is what gets reported
        errno = saved;
        return -1;
    }
    return 0;
}

int remove_file_at(int dir, const char *name)
{
    // ENOENT counts as success, so removing a file twice is not an error.
    return unlinkat(dir, name, 0) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace kcp_standins
