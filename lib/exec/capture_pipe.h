// Internal pieces of the output-capturing runners: pipes, the pipe reader
// and the polling loop.
#pragma once

#include "kelto/spawn.h"
#include "kelto/unique_fd.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace kelto::detail {

// Capture buffers grow by this many bytes; one byte of each is reserved for
// the terminator that the C interface had, so growth points stay the same.
inline constexpr std::size_t kCaptureGrowth = 4096;

// pipe2 with O_CLOEXEC, both ends numbered 3 or more: a child's slot plan
// takes a descriptor equal to a slot's number for "inherit", so a pipe end
// that landed on 0, 1 or 2 (the caller had closed them) would be lost.
// false with errno set on failure.
bool open_pipe(UniqueFd &read_end, UniqueFd &write_end);

// One pipe's read end and the buffer it is read into.
struct PipeCapture {
    UniqueFd fd;                      // invalid once end of file or an error closed it
    std::optional<std::string> text;  // made on the first read attempt
    std::size_t length = 0;           // bytes of text in use

    // The captured bytes, cut to their length; empty when never read.
    std::optional<std::string> take();
};

// One step of reading capture's pipe: grows the buffer by kCaptureGrowth
// when it has no room left (ends the process with "Cannot allocate memory"
// when it cannot), reads what is there, closes the pipe at end of file, and
// on a read error other than EAGAIN closes it after writing
// "fork_exec*: read(pipe) failed: %s\n" to standard error (errno is then 0).
void read_pipe_chunk(PipeCapture &capture);

// A capture pipe for fork_execv_getouterr and fork_execv_getout: the read
// end non-blocking, the write end for the child's slot. Ends the process
// with "fork_execv_getouterr: pipe() failed" or "fork_execv_getouterr:
// fcntl(O_NONBLOCK) failed".
struct CapturePipe {
    PipeCapture capture;
    UniqueFd write_end;
};
CapturePipe open_capture_pipe();

// Reads the pipes (one or two; in the given order when both are ready) until all
// reach end of file, then waits for the child; or, when a second passes
// without output and the child has ended, closes the pipes at once. Returns
// the child's result (exit code, or -1 for an end by a signal, a stop or a
// failed wait).
int capture_child_output(Child &child, std::span<PipeCapture *const> pipes);

}  // namespace kelto::detail
