#include "kelto/file_helpers.h"

#include "kelto/error.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

// Only the file's existence (and, with O_TRUNC, its length) matters: the
// descriptor is closed at once.
bool open_then_close(const char *path, int flags)
{
    kelto::UniqueFd file(open(path, flags | O_CLOEXEC, 0644));
    return file.valid();
}

}  // namespace

int create_or_truncate_file(const char *path)
{
    if (!open_then_close(path, O_WRONLY | O_CREAT | O_TRUNC)) {
        print_error(0, "Unable to truncate or create file %s: %s", path, strerror(errno));
        return -1;
    }
    return 0;
}

int create_file(const char *path)
{
    if (!open_then_close(path, O_WRONLY | O_CREAT)) {
        print_error(0, "Unable to create file %s: %s", path, strerror(errno));
        return -1;
    }
    return 0;
}
