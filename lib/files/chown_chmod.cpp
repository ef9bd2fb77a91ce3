/*
 * Sets the owner and mode of one path, by user name or by ids, and reports each failure through
 * print_error.
 */
#include "kelto/file_helpers.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// chown may clear set-user-ID and set-group-ID bits, so the mode is set after it; chmod is not
// tried when chown fails.
int chown_then_chmod(const char *path, uid_t owner, gid_t group, mode_t mode)
{
    if (chown(path, owner, group) != 0) {
        print_error(0, "ERROR: unable to chown %s: %s\n", path, strerror(errno));
        return -1;
    }
    if (chmod(path, mode) != 0) {
        print_error(0, "ERROR: unable to chmod %s: %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int chown_chmod_existing(const char *path, uid_t owner, gid_t group, mode_t mode)
{
    errno = 0;
    struct stat info;
    if (stat(path, &info) != 0) {
        // Any stat failure, not only a missing file, counts as nothing to do and returns 0.
        return 0;  // nothing there to change
    }
    return chown_then_chmod(path, owner, group, mode);
}

int chown_chmod_user(const char *path, const char *user_name, mode_t mode)
{
    errno = 0;  // getpwnam sets it only when the lookup itself failed
    const struct passwd *user = getpwnam(user_name);
    if (user == nullptr) {
        print_error(0, "user %s not found", user_name);
        return -1;
    }
    // The group is the user's primary group from the password entry.
    return chown_then_chmod(path, user->pw_uid, user->pw_gid, mode);
}
