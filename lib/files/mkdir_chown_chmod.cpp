/*
 * Makes one directory, or takes an existing one, then sets its owner and exact mode; failures are
 * printed and return -1, while a path gone meanwhile is skipped.
 */
#include "kelto/file_helpers.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

int mkdir_chown_chmod(const char *path, uid_t owner, gid_t group, mode_t mode)
{
    errno = 0;
    if (mkdir(path, mode) != 0 && errno != EEXIST) {
        print_error(0, "ERROR: Unable to mkdir %s: %s\n", path, strerror(errno));
        return -1;
    }
    if (chown(path, owner, group) != 0 && errno != ENOENT) {
        print_error(0, "ERROR: Unable to chown %s: %s\n", path, strerror(errno));
        return -1;
    }
    // mkdir's mode was reduced by the umask; this sets it exactly.
    if (chmod(path, mode) != 0 && errno != ENOENT) {
        print_error(0, "ERROR: Unable to chmod %s: %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}
