/*
 * Opens a file for reading below a directory descriptor and sorts the outcome into OpenedFile's
 * states, and problem() turns any state but opened into text for a log line. The state comes first
 * from the open's errno and then from fstat on the descriptor, so the type that is checked is that
 * of the file actually opened.
 */
#include "opened_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string OpenedFile::problem() const
{
    switch (state) {
    case State::opened:
        return {};
    case State::link:
        return "is a link";
    case State::not_a_file:
        return "is no regular file";
    case State::absent:
    // Absent and failed share the errno text, so an absent file reads as "cannot be opened: "
    // followed by the text of ENOENT.
    case State::failed:
        break;
    }
    return std::string("cannot be opened: ") + strerror(error);
}

OpenedFile open_file_below(int dir, const char *name, Links links)
{
    OpenedFile file;
    const int nofollow = links == Links::refuse ? O_NOFOLLOW : 0;
    file.fd.reset(openat(dir, name, O_RDONLY | nofollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd.valid()) {
        file.error = errno;
        if (errno == ENOENT) {
            file.state = OpenedFile::State::absent;
        } else if (errno == ELOOP && links == Links::refuse) {
            file.state = OpenedFile::State::link;  // O_NOFOLLOW's answer for a link
        } else if (errno == ENXIO) {
            file.state = OpenedFile::State::not_a_file;  // a socket
        } else {
            file.state = OpenedFile::State::failed;
        }
        return file;
    }
    // On an fstat error the state stays failed and the descriptor is closed; with the close below,
    // only an opened result carries a descriptor.
    if (fstat(file.fd.get(), &file.st) != 0) {
        file.error = errno;
        file.fd.reset();
        return file;
    }
    if (!S_ISREG(file.st.st_mode)) {
        file.fd.reset();
        file.state = OpenedFile::State::not_a_file;
        return file;
    }
    file.state = OpenedFile::State::opened;
    return file;
}
