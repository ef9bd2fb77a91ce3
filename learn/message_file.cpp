/*
 * Turns one folder file into a MessageFile. open_file_below refuses links and anything but regular
 * files, and the owner check rejects another user's file. Only then is the content read, up to the
 * limit.
 */
#include "message_file.h"

#include "opened_file.h"
#include "kelto/file_helpers.h"

#include <cerrno>

MessageFile read_message(int dir, const char *name, uid_t owner, std::size_t limit)
{
    MessageFile message;
    const OpenedFile file = open_file_below(dir, name, Links::refuse);
    switch (file.state) {
    case OpenedFile::State::opened:
        break;
    case OpenedFile::State::absent:
        message.state = MessageFile::State::vanished;
        return message;
    case OpenedFile::State::link:
    case OpenedFile::State::not_a_file:
        message.state = MessageFile::State::not_a_file;
        return message;
    // The state stays at MessageFile's default, failed, with the open's errno copied.
    case OpenedFile::State::failed:
        message.error = file.error;
        return message;
    }
    if (file.st.st_uid != owner) {
        message.state = MessageFile::State::foreign;
        return message;
    }
    message.state = MessageFile::State::read;
    // The fstat size is checked first, so an oversized file is never read; such a message still
    // counts as read, with empty content.
    if (static_cast<unsigned long long>(file.st.st_size) > limit) {
        message.too_large = true;
        return message;
    }
    // A file grown since it was looked at is still seen to be too large.
    std::optional<std::string> content = read_at_most(file.fd.get(), limit);
    if (!content) {
        // Only EFBIG is taken as over the limit; any other errno makes the message failed with
        // that errno.
        if (errno != EFBIG) {
            message.state = MessageFile::State::failed;
            message.error = errno;
            return message;
        }
        message.too_large = true;
        return message;
    }
    message.content = std::move(*content);
    return message;
}
