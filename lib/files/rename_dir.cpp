#include "kelto/file_helpers.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

int rename_dir(const char *from, const char *to)
{
    struct stat info;
    if (stat(from, &info) != 0) {
        return 0;  // nothing to rename
    }
    if (stat(to, &info) == 0) {
        errno = 0;  // no call failed: the message must not carry an older error
        print_error(0, "Directory rename error: target directory %s already exists.\n", to);
        return -1;
    }
    if (rename(from, to) != 0) {
        print_error(0, "Remaming %s to %s failed: %s\n", from, to, strerror(errno));
        return -1;
    }
    return 0;
}
