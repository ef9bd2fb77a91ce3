#include "kernel_copy.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Asked of every call; the kernel moves what it has (a pipe's contents, up
// to the end of a file) and says how much. Below sendfile's own cap of
// 0x7ffff000 bytes.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

using Transfer = ssize_t (*)(int from, int to);

// Out of a pipe (spamc's output): the pipe's pages go to the destination.
// The destination's position is used and advanced, as write would.
ssize_t splice_out_of_pipe(int from, int to)
{
    return splice(from, nullptr, to, nullptr, kMaxTransfer, SPLICE_F_MOVE);
}

// Out of a regular file (the spool file): from the file's position, which
// advances by what was sent.
ssize_t send_out_of_file(int from, int to)
{
    return sendfile(to, from, nullptr, kMaxTransfer);
}

Transfer transfer_for(int from)
{
    struct stat st {};
    if (fstat(from, &st) != 0) {
        return nullptr;
    }
    if (S_ISFIFO(st.st_mode)) {
        return splice_out_of_pipe;
    }
    if (S_ISREG(st.st_mode)) {
        return send_out_of_file;
    }
    return nullptr;  // a socket, a terminal: read and write
}

// A descriptor in non-blocking mode said "not now" (the chain's standard
// output may be one): wait until there is something to read and room to
// write. false when poll itself fails.
bool wait_until_ready(int from, int to)
{
    struct pollfd ends[] = {{from, POLLIN, 0}, {to, POLLOUT, 0}};
    for (struct pollfd &end : ends) {
        while (poll(&end, 1, -1) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool move_by_kernel(int from, int to)
{
    const Transfer transfer = transfer_for(from);
    if (transfer == nullptr) {
        return false;
    }
    for (;;) {
        const ssize_t moved = transfer(from, to);
        if (moved > 0) {
            continue;  // a partial transfer: the positions moved on
        }
        if (moved == 0) {
            return true;  // end of input
        }
        if (errno == EINTR || (errno == EAGAIN && wait_until_ready(from, to))) {
            continue;
        }
        return false;
    }
}
