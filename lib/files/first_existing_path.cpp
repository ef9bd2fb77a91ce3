#include "kelto/file_helpers.h"

#include <cerrno>
#include <sys/stat.h>

int first_existing_path(const char **found, const char *const *paths)
{
    *found = nullptr;
    for (; paths != nullptr && *paths != nullptr; ++paths) {
        struct stat info;
        if (stat(*paths, &info) == 0) {
            *found = *paths;
            return 1;
        }
        errno = 0;  // a missing candidate is no error for later reports
    }
    return 0;
}
