#include "kelto/file_lock.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <unistd.h>

namespace {

// fd 0 means "busy" in a handle, so a lock file must never sit on
// descriptor 0, which open hands out when standard input is closed.
int off_descriptor_zero(int fd)
{
    if (fd != 0) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    const int saved = errno;
    (void)close(fd);  // standard input goes back to being closed either way
    errno = saved;
    return moved;
}

// flock that a signal does not turn into a failure.
int flock_retrying(int fd, int operation)
{
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

file_lock::~file_lock()
{
    if (fd > 0) {
        (void)close(fd);  // dropped without lock_release: nobody asked for the result
    }
}

std::string lock_file_name(const char *path)
{
    char digest[kelto::kMd5HexSize];
    return alloc_sprintf("%s/%s", kelto::kLockDirectory, md5_hex(nullptr, path, digest));
}

file_lock_handle lock_open(const char *path, int open_flags, int flock_operation, short hashed)
{
    file_lock_handle lock;
    try {
        lock = std::make_unique<file_lock>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    lock->path = hashed != 0 ? lock_file_name(path) : alloc_sprintf("%s", path);

    // O_NOFOLLOW: a link planted at the lock file's name would have the
    // open create or truncate whatever it points to.
    lock->fd = off_descriptor_zero(open(lock->path.c_str(), open_flags | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (lock->fd < 0) {
        print_error(0, "Unable to open file \"%s\": %s.", lock->path.c_str(), strerror(errno));
        return lock;
    }

    if (flock_retrying(lock->fd, flock_operation) != 0) {
        const int saved = errno;
        (void)close(lock->fd);  // nothing was written through it
        lock->fd = saved == EWOULDBLOCK ? 0 : -1;
        errno = saved;  // the caller's message names why
    }
    return lock;
}

file_lock_handle lock_exclusive(const char *path, short hashed)
{
    return lock_open(path, O_RDWR | O_CREAT | O_TRUNC, LOCK_EX, hashed);
}

file_lock_handle lock_try_exclusive(const char *path, short hashed)
{
    return lock_open(path, O_RDWR | O_CREAT | O_TRUNC, LOCK_EX | LOCK_NB, hashed);
}

int lock_is_held(const file_lock_handle &lock)
{
    return lock && lock->fd > 0 ? 1 : 0;
}

int lock_is_busy(const file_lock_handle &lock)
{
    return !lock || lock->fd == 0 ? 1 : 0;
}

int lock_release(file_lock_handle lock)
{
    if (!lock) {
        return -1;
    }
    int result = 0;
    if (lock->fd > 0) {
        const int fd = lock->fd;
        lock->fd = -1;  // closed here, whatever close says
        if (close(fd) != 0) {
            print_error(0, "An error occured during closing '%s' file: %s\n", lock->path.c_str(),
                        strerror(errno));
            result = -1;
        }
    }
    return result;
}
