#include "action_internal.h"

#include "kelto/error.h"
#include "kelto/handler_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kelto::handlers;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The levels of path below the store root; empty when path is not below it.
std::vector<std::string> levels_below_root(const std::string &path)
{
    const std::string root = std::string(kStoreRoot) + "/";
    std::vector<std::string> levels;
    if (path.compare(0, root.size(), root) != 0) {
        return levels;
    }
    std::size_t start = root.size();
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        levels.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return levels;
}

// Makes level in parent as mkdir_parents_chown makes a directory: mode
// kActivityDirMode less the umask, owner and group 0. An existing entry is
// left as it is; the open that follows checks what it is.
void make_level(int parent, const std::string &level, const std::string &path)
{
    if (mkdirat(parent, level.c_str(), kActivityDirMode) != 0) {
        if (errno == EEXIST) {
            return;
        }
        print_error(1, "Cannot create directory %s: %s", path.c_str(), strerror(errno));
    }
    if (fchownat(parent, level.c_str(), kActivityDirOwner, kActivityDirGroup, AT_SYMLINK_NOFOLLOW) != 0) {
        print_error(0, "Cannot chown %s: %s", path.c_str(), strerror(errno));
    }
}

}  // namespace

namespace kelto::handlers::detail {

kelto::UniqueFd open_store_dir(const std::string &path, bool create)
{
    const std::vector<std::string> levels = levels_below_root(path);
    if (levels.empty()) {
        errno = EINVAL;
        return kelto::UniqueFd();
    }
    kelto::UniqueFd dir(open(kStoreRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string walked = kStoreRoot;
    for (const std::string &level : levels) {
        if (!dir.valid()) {
            return dir;
        }
        walked += "/" + level;
        if (create) {
            make_level(dir.get(), level, walked);
        }
        const int next = openat(dir.get(), level.c_str(), kDirectoryFlags);
        const int saved = errno;  // the caller names why the walk stopped
        dir = kelto::UniqueFd(next);
        errno = saved;
    }
    return dir;
}

}  // namespace kelto::handlers::detail
