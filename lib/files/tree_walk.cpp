#include "tree_walk_core.h"

#include "kelto/error.h"
#include "kelto/unique_dir.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kelto::detail {
namespace {

// Closing is checked where a walk finishes normally; the owner only serves
// the way out that does not return.
using DirStream = kelto::UniqueDir;

bool is_dot_or_dot_dot(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Opens the directory stream of path, refusing to follow a link at its last
// component: a directory that lstat saw may have been swapped for a link to
// somewhere else since.
DirStream open_directory(const char *path)
{
    kelto::UniqueFd fd(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return nullptr;
    }
    DirStream stream(fdopendir(fd.get()));
    if (stream) {
        (void)fd.release();  // the stream owns it now
    }
    return stream;
}

}  // namespace

void TreeWalk::run(const char *path, bool treat_top)
{
    struct stat info;
    if (lstat(path, &info) != 0) {
        if (errno == ENOENT && !missing_path_is_fatal()) {
            return;
        }
        // The type is unknown: nothing may be done to path.
        print_error(1, "Unable to get entry %s: %s\n", path, strerror(errno));
    }
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
        top_not_directory(path, info.st_mode & S_IFMT);
        return;
    }
    // Anything else is walked as a directory; a FIFO or a device fails to
    // open as one.
    walk_directory(path, treat_top, !missing_path_is_fatal());
}

void TreeWalk::walk_directory(const char *path, bool treat_top, bool vanished_is_fine)
{
    kelto::UniqueFd here(open(".", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!here.valid()) {
        print_error(1, "Unable to get file descriptor of current dir: %s\n", strerror(errno));
    }
    DirStream stream = open_directory(path);
    if (!stream) {
        if (errno == ENOENT && vanished_is_fine) {
            return;  // removed since lstat saw it, by someone else
        }
        print_error(1, "Unable to open dir %s: %s\n", path, strerror(errno));
    }
    // Into the very directory that was opened, not whatever path names now.
    if (fchdir(dirfd(stream.get())) != 0) {
        print_error(1, "Unable to change dir %s: %s\n", path, strerror(errno));
    }

    for (;;) {
        errno = 0;
        const struct dirent *entry = readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) {
                // A walk that stopped early must not pass for a whole one.
                print_error(1, "Unable to read dir %s: %s\n", path, strerror(errno));
            }
            break;
        }
        const char *name = entry->d_name;
        if (is_dot_or_dot_dot(name)) {
            continue;
        }
        struct stat info;
        if (lstat(name, &info) != 0) {
            if (errno == ENOENT) {
                continue;  // vanished on the way
            }
            print_error(1, "Unable to check directory entry %s: %s\n", name, strerror(errno));
        }
        if (S_ISDIR(info.st_mode)) {
            walk_directory(name, true, true);
        } else {
            entry_not_directory(name, info.st_mode & S_IFMT);
        }
    }

    if (fchdir(here.get()) != 0 || here.close() != 0) {
        print_error(1, "Unable to restore & close current dir: %s\n", strerror(errno));
    }
    if (closedir(stream.release()) != 0) {
        print_error(1, "Unable to close dir %s: %s\n", path, strerror(errno));
    }
    if (treat_top) {
        directory_done(path);
    }
}

}  // namespace kelto::detail
