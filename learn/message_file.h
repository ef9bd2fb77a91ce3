// Opening one message file of a folder for reading, as root in a tree its
// user can write: a link is never followed, a FIFO never waited for, and
// anything but a regular file is never read.
#pragma once

#include "kelto/unique_fd.h"

#include <sys/types.h>

struct MessageFile {
    enum class State {
        opened,
        vanished,    // gone since the listing (moved on: the next run sees it where it went)
        not_a_file,  // a link, directory, device, FIFO or socket
        failed,      // error holds the errno
    };
    State state = State::failed;
    kelto::UniqueFd fd;  // opened: blocking reads, offset 0
    off_t size = 0;
    int error = 0;
};

// Opens name in dir with O_NOFOLLOW|O_NONBLOCK and checks on the
// descriptor that it is a regular file.
MessageFile open_message(int dir, const char *name);
