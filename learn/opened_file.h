// Opening a file of a directory for reading as root, where the directory
// may be writable by a mailbox's user (its SpamAssassin directory): a
// link there is refused, never followed, a FIFO is never waited for, and
// anything but a regular file is never read.
#pragma once

#include "kelto/unique_fd.h"

#include <string>
#include <sys/stat.h>

struct OpenedFile {
    enum class State {
        opened,
        absent,      // nothing of that name
        link,        // a symbolic link, refused
        not_a_file,  // a directory, device, FIFO or socket
        failed,      // error holds the errno
    };
    State state = State::failed;
    kelto::UniqueFd fd;  // opened: read-only, offset 0
    struct stat st {};   // opened: the descriptor's fstat
    int error = 0;

    // What keeps it from being read, fit for a log line after its name:
    // "is a link", "is no regular file", "cannot be opened: " and the
    // errno's text; "" when opened.
    std::string problem() const;
};

// Whether a link at the name is followed: only in a directory that no one
// but root can write (SpamAssassin itself follows links in its site
// directory), never in a mailbox's.
enum class Links { refuse, follow };

// Opens name in dir with O_RDONLY|O_NONBLOCK|O_NOCTTY|O_CLOEXEC, and
// O_NOFOLLOW unless links is follow, and checks on the descriptor that it
// is a regular file. O_NONBLOCK keeps a FIFO from holding the open up; on a
// regular file it changes nothing.
OpenedFile open_file_below(int dir, const char *name, Links links);
