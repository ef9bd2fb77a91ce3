// Pipes of the runners.
#include "capture_pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelto::detail {

namespace {

constexpr int kFirstFreeSlot = 3;

// Moves end to a number of 3 or more when it is below.
bool above_slots(UniqueFd &end)
{
    if (end.get() >= kFirstFreeSlot) {
        return true;
    }
    int moved = fcntl(end.get(), F_DUPFD_CLOEXEC, kFirstFreeSlot);
    if (moved < 0) {
        return false;
    }
    end.reset(moved);
    return true;
}

}  // namespace

bool open_pipe(UniqueFd &read_end, UniqueFd &write_end)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    if (above_slots(read_end) && above_slots(write_end)) {
        return true;
    }
    const int saved = errno;
    read_end.reset();
    write_end.reset();
    errno = saved;
    return false;
}

}  // namespace kelto::detail
