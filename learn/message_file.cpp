#include "message_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

MessageFile open_message(int dir, const char *name)
{
    MessageFile message;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    message.fd.reset(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!message.fd.valid()) {
        message.error = errno;
        message.state = errno == ENOENT                   ? MessageFile::State::vanished
                        : errno == ELOOP || errno == ENXIO ? MessageFile::State::not_a_file  // a link, a socket
                                                           : MessageFile::State::failed;
        return message;
    }
    struct stat st;
    if (fstat(message.fd.get(), &st) != 0) {
        message.error = errno;
        message.fd.reset();
        return message;
    }
    if (!S_ISREG(st.st_mode)) {
        message.fd.reset();
        message.state = MessageFile::State::not_a_file;
        return message;
    }
    // Whoever reads it next (spamc) reads as from any file.
    const int flags = fcntl(message.fd.get(), F_GETFL);
    if (flags < 0 || fcntl(message.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        message.error = errno;
        message.fd.reset();
        return message;
    }
    message.size = st.st_size;
    message.state = MessageFile::State::opened;
    return message;
}
