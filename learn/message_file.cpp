#include "message_file.h"

#include "kelto/file_helpers.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

MessageFile failed(int error)
{
    MessageFile message;
    message.error = error;
    return message;
}

}  // namespace

MessageFile read_message(int dir, const char *name, uid_t owner, std::size_t limit)
{
    MessageFile message;
    // O_NONBLOCK: opening a FIFO must not wait for a writer (and a read of
    // a regular file never blocks on it).
    const kelto::UniqueFd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        message.error = errno;
        message.state = errno == ENOENT                   ? MessageFile::State::vanished
                        : errno == ELOOP || errno == ENXIO ? MessageFile::State::not_a_file  // a link, a socket
                                                           : MessageFile::State::failed;
        return message;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        return failed(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        message.state = MessageFile::State::not_a_file;
        return message;
    }
    if (st.st_uid != owner) {
        message.state = MessageFile::State::foreign;
        return message;
    }
    message.state = MessageFile::State::read;
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        message.too_large = true;
        return message;
    }
    // One more than the limit: a file grown since it was looked at is
    // still seen to be too large.
    std::optional<std::string> content = read_up_to(fd.get(), limit + 1);
    if (!content) {
        return failed(errno);
    }
    if (content->size() > limit) {
        message.too_large = true;
    } else {
        message.content = std::move(*content);
    }
    return message;
}
