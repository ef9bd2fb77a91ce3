#include "files.h"

#include "hook_paths.h"
#include "kernel_copy.h"
#include "kelto/error.h"
#include "kelto/log.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr unsigned kChunkSize = 4096;

// Logging may itself change errno; the callers' next message needs the
// value of the failed call.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    int value() const { return saved_; }

private:
    int saved_;
};

int read_failed()
{
    ErrnoKeeper keep;
    kelto_log(LOG_ERR, "files: cannot read file with message");
    return 0;
}

int write_failed(int from, int to)
{
    ErrnoKeeper keep;
    kelto_log(LOG_ERR, "files: cannot write chuck from %d to %d - (%d) %s", from, to, keep.value(),
              strerror(keep.value()));
    return 0;
}

}  // namespace

int write_all(int fd, const void *buf, unsigned len)
{
    const char *position = static_cast<const char *>(buf);
    unsigned remaining = len;
    while (remaining > 0) {
        ssize_t written = write(fd, position, remaining);
        if (written < 0) {
            ErrnoKeeper keep;
            kelto_log(LOG_ERR, "files: write buf %p[%d] to fd (%d) error - (%d) %s", buf,
                      static_cast<int>(remaining), fd, keep.value(), strerror(keep.value()));
            return 0;
        }
        position += written;
        remaining -= static_cast<unsigned>(written);
    }
    return 1;
}

int copy_fd(int from, int to, unsigned limit)
{
    if (from < 0 || to < 0) {
        return 0;
    }

    char buffer[kChunkSize];
    unsigned long long total = 0;
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0) {
            return read_failed();
        }
        if (got == 0) {
            return 1;
        }
        unsigned chunk = static_cast<unsigned>(got);
        bool last = false;
        // A chunk that reaches the limit exactly is not the last one: the
        // next read is cut to nothing (or meets end of input).
        if (limit != 0 && total + chunk > limit) {
            chunk = static_cast<unsigned>(limit - total);
            last = true;
        }
        if (!write_all(to, buffer, chunk)) {
            return write_failed(from, to);
        }
        total += chunk;
        if (last) {
            return 1;
        }
    }
}

namespace {

// Opens the file at path at offset and copies it to `to` with copy (a
// copier from descriptor to descriptor), logging every failure.
template <typename Copy>
int file_to_fd(const char *path, unsigned offset, int to, Copy copy)
{
    kelto::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        ErrnoKeeper keep;
        kelto_log(LOG_ERR, "files: cannot open file %s with message - %s", path, strerror(keep.value()));
        return 0;
    }
    if (lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) == -1) {
        ErrnoKeeper keep;
        kelto_log(LOG_ERR, "files: cannot set pos in file %s with message - %s", path,
                  strerror(keep.value()));
        return 0;
    }
    if (!copy(file.get(), to)) {
        ErrnoKeeper keep;
        kelto_log(LOG_ERR, "files: cannot write file %s to %d", path, to);
        return 0;
    }
    return 1;
}

}  // namespace

int copy_file_to_fd(const char *path, unsigned offset, unsigned limit, int to)
{
    return file_to_fd(path, offset, to, [limit](int from, int into) { return copy_fd(from, into, limit); });
}

int stream_fd(int from, int to)
{
    if (from < 0 || to < 0) {
        return 0;  // as copy_fd: silently
    }
    // What the kernel did not move is still unread: the loop takes it from
    // there, and meets (and reports) the same failure, if any.
    return move_by_kernel(from, to) ? 1 : copy_fd(from, to, 0);
}

int stream_file_to_fd(const char *path, int to)
{
    return file_to_fd(path, 0, to, stream_fd);
}

std::optional<std::string> spool_stdin()
{
    std::string path = alloc_sprintf(hook::kStdinSpoolTemplate, hook::kSpoolDir);

    kelto::UniqueFd file(mkostemp(path.data(), O_CLOEXEC));
    const bool created = file.valid();
    bool saved = false;
    if (!file.valid()) {
        ErrnoKeeper keep;
        kelto_log(LOG_ERR, "cannot create temporary file - (%d) %s", keep.value(), strerror(keep.value()));
    } else if (!copy_fd(STDIN_FILENO, file.get(), 0)) {
        kelto_log(LOG_ERR, "cannot save message from stdin to temporary file");
    } else if (fsync(file.get()) != 0) {
        ErrnoKeeper keep;
        kelto_log(LOG_ERR, "cannot fsync temporary file - (%d) %s", keep.value(), strerror(keep.value()));
    } else if (file.close() != 0) {
        ErrnoKeeper keep;
        kelto_log(LOG_ERR, "cannot close temporary file - (%d) %s", keep.value(), strerror(keep.value()));
    } else {
        saved = true;
    }

    if (!saved) {
        file.reset();
        if (created) {
            (void)unlink(path.c_str());  // the half-written copy must not stay; nothing else to report
        }
        return std::nullopt;
    }
    return path;
}
