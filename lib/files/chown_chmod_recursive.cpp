/*
 * Changes the owners or modes of a tree by giving TreeWalk two hook sets: one for the top path
 * when it is not a directory, one for each entry that is not a directory, one for each directory.
 * Only regular files and directories are changed; links, devices, sockets and fifos are left as
 * they are. Any failed change ends the process through print_error with status 1, so a walk either
 * finishes or stops the program.
 */
#include "kelto/tree_walk.h"

#include "kelto/error.h"
#include "tree_walk_core.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both walks change regular files and directories only, and never through
// a link: lchown and fchmodat(AT_SYMLINK_NOFOLLOW) leave a link swapped in
// after lstat, and its target, alone.

class ChownWalk final : public kelto::detail::TreeWalk {
public:
    ChownWalk(uid_t owner, gid_t group) : owner_(owner), group_(group) {}

private:
    // The walk treats a path that does not exist as fatal.
    bool missing_path_is_fatal() const override { return true; }

    void top_not_directory(const char *path, mode_t type) override
    {
        // The type is the one the walk found; the ownership change itself does not follow a link.
        if (type == S_IFREG && lchown(path, owner_, group_) != 0) {
            print_error(1, "Unable to chown directory entry %s: %s\n", path, strerror(errno));
        }
    }

    void entry_not_directory(const char *name, mode_t type) override
    {
        if (type == S_IFREG && lchown(name, owner_, group_) != 0) {
            print_error(1, "Unable to chown directory entry %s: %s\n", name, strerror(errno));
        }
    }

    void directory_done(const char *path) override
    {
        // Directories are changed whatever they contain, with no type check.
        if (lchown(path, owner_, group_) != 0) {
            print_error(1, "Unable to chown dir %s: %s\n", path, strerror(errno));
        }
    }

    uid_t owner_;
    gid_t group_;
};

bool chmod_no_follow(const char *path, mode_t mode)
{
    // AT_FDCWD makes a relative path resolve from the current directory.
    return fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0;
}

class ChmodWalk final : public kelto::detail::TreeWalk {
public:
    ChmodWalk(mode_t file_mode, mode_t dir_mode) : file_mode_(file_mode), dir_mode_(dir_mode) {}

private:
    bool missing_path_is_fatal() const override { return true; }

    void top_not_directory(const char *path, mode_t type) override
    {
        if (type == S_IFREG && !chmod_no_follow(path, file_mode_)) {
            print_error(1, "Unable to chmod entry %s: %s\n", path, strerror(errno));
        }
    }

    void entry_not_directory(const char *name, mode_t type) override
    {
        if (type == S_IFREG && !chmod_no_follow(name, file_mode_)) {
            print_error(1, "Unable to chmod directory entry %s: %s\n", name, strerror(errno));
        }
    }

    void directory_done(const char *path) override
    {
        // Directories get dir_mode, regular files file_mode.
        if (!chmod_no_follow(path, dir_mode_)) {
            print_error(1, "Unable to chmod dir %s: %s\n", path, strerror(errno));
        }
    }

    mode_t file_mode_;
    mode_t dir_mode_;
};

}  // namespace

void chown_recursive(const char *path, uid_t owner, gid_t group, int chown_top)
{
    ChownWalk walk(owner, group);
    // The C int flag becomes the walk's bool.
    walk.run(path, chown_top != 0);
}

void chmod_recursive(const char *path, mode_t file_mode, mode_t dir_mode, int chmod_top)
{
    ChmodWalk walk(file_mode, dir_mode);
    walk.run(path, chmod_top != 0);
}

int chown_chmod_recursive(const char *path, uid_t owner, gid_t group, mode_t file_mode,
                          mode_t dir_mode, int top)
{
    // Ownership goes first over the whole tree, then the modes, so that set-ID bits cleared by
    // chown are set again by the mode pass.
    chown_recursive(path, owner, group, top);
    chmod_recursive(path, file_mode, dir_mode, top);
    // Failures end the process inside the walks, so a return always means success.
    return 0;
}
