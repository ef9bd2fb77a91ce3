// The walk shared by the recursive owner, mode and delete operations.
#pragma once

#include <sys/types.h>

namespace kelto::detail {

// One kind of tree walk. run() visits path the way every walk does (see
// kelto/tree_walk.h); the hooks say what this kind does to what it meets.
// Every failure ends the process through print_error with status 1.
class TreeWalk {
public:
    // treat_top: path itself gets directory_done when it is a directory.
    void run(const char *path, bool treat_top);

protected:
    ~TreeWalk() = default;

    // Whether a path that does not exist ends the process.
    virtual bool missing_path_is_fatal() const = 0;
    // path itself is a regular file or a symbolic link (type from lstat).
    virtual void top_not_directory(const char *path, mode_t type) = 0;
    // An entry of a walked directory that is not a directory, by bare name.
    virtual void entry_not_directory(const char *name, mode_t type) = 0;
    // A directory whose entries are done, named as run() was given it; the
    // working directory is the one it was named from.
    virtual void directory_done(const char *path) = 0;

private:
    // vanished_is_fine: a directory gone since it was seen is skipped.
    void walk_directory(const char *path, bool treat_top, bool vanished_is_fine);
};

}  // namespace kelto::detail
