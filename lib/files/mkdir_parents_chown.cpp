#include "kelto/file_helpers.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void make_directory_chain(const std::string &path, uid_t owner, gid_t group, mode_t mode)
{
    // A leading "/" has no parent to make.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0) {
        // Parents never get set-id or sticky bits.
        make_directory_chain(path.substr(0, slash), owner, group, mode & 0777);
    }

    if (mkdir(path.c_str(), mode) != 0) {
        if (errno == EEXIST) {
            return;  // whatever is there stays as it is, owner included
        }
        print_error(1, "Cannot create directory %s: %s", path.c_str(), strerror(errno));
    }
    // lchown: should the new directory be swapped for a link meanwhile, the
    // link's target keeps its owner.
    if (lchown(path.c_str(), owner, group) != 0) {
        print_error(0, "Cannot chown %s: %s", path.c_str(), strerror(errno));
    }
}

}  // namespace

int mkdir_parents_chown(const char *path, uid_t owner, gid_t group, mode_t mode)
{
    make_directory_chain(path, owner, group, mode);
    return 0;
}

void mkdir_parents_chown_copy(const char *path, uid_t owner, gid_t group, mode_t mode)
{
    (void)mkdir_parents_chown(path, owner, group, mode);  // always 0 when it returns
}
