// Reading one message file of a folder, as root in a tree its user can
// write: a link is never followed, a FIFO never waited for, anything but a
// regular file never read, and neither is a file of somebody other than
// the mailbox's owner (where the kernel lets users hard-link files they do
// not own, a root-only file linked into a folder would otherwise be fed to
// spamd). The message is read once, into memory, and whatever is judged or
// taught from it is those bytes: the file may change after it was read.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

struct MessageFile {
    enum class State {
        read,
        vanished,    // gone since the listing (moved on: the next run sees it where it went)
        not_a_file,  // a link, directory, device, FIFO or socket
        foreign,     // a regular file that another user owns
        failed,      // error holds the errno
    };
    State state = State::failed;
    // read: the message when it is at most the limit; empty when it is
    // over the limit, which too_large says.
    std::string content;
    bool too_large = false;
    int error = 0;
};

// Opens name in dir with O_NOFOLLOW|O_NONBLOCK, checks on the descriptor
// that it is a regular file owned by owner, and reads it when it is at
// most limit bytes long.
MessageFile read_message(int dir, const char *name, uid_t owner, std::size_t limit);
