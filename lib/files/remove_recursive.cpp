/*
 * Deletes a tree through TreeWalk hooks: non-directories are unlinked, and directories are removed
 * once emptied; ENOENT counts as already gone, and other failures go to print_error with status 1.
 */
#include "kelto/tree_walk.h"

#include "kelto/error.h"
#include "tree_walk_core.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Deletes every non-directory it meets (a link itself, never its target)
// and tolerates whatever vanishes meanwhile.
class RemoveWalk final : public kelto::detail::TreeWalk {
private:
    // A missing path is nothing to delete, so run returns quietly.
    bool missing_path_is_fatal() const override { return false; }

    void top_not_directory(const char *path, mode_t) override
    {
        if (unlink(path) != 0 && errno != ENOENT) {
            print_error(1, "Unable to unlink entry %s: %s\n", path, strerror(errno));
        }
    }

    void entry_not_directory(const char *name, mode_t) override
    {
        if (unlink(name) != 0 && errno != ENOENT) {
            print_error(1, "Unable to unlink directory entry %s: %s\n", name, strerror(errno));
        }
    }

    void directory_done(const char *path) override
    {
        // Called after the entries are gone and the walk is back in the directory that path was
        // named from.
        if (rmdir(path) != 0 && errno != ENOENT) {
            print_error(1, "Unable to remove dir %s: %s\n", path, strerror(errno));
        }
    }
};

}  // namespace

void remove_recursive(const char *path, int remove_top)
{
    RemoveWalk walk;
    walk.run(path, remove_top != 0);
}
