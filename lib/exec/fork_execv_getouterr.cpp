/*
 * Runs a program with standard output and standard error each captured in its own non-blocking
 * pipe, while standard input is inherited. Both pipes are read until end of file or the child's
 * end, and the texts go to out and err.
 */
#include "capture_pipe.h"
#include "kelto/exec.h"
#include "kelto/exec_capture.h"

#include <unistd.h>

using kelto::detail::CapturePipe;
using kelto::detail::PipeCapture;

int fork_execv_getouterr(std::optional<std::string> &out, std::optional<std::string> &err, const char *path,
                         char *const argv[])
{
    out.reset();
    err.reset();
    CapturePipe out_pipe = kelto::detail::open_capture_pipe();
    CapturePipe err_pipe = kelto::detail::open_capture_pipe();

    const pid_t pid = fork_execv(STDIN_FILENO, out_pipe.write_end.get(), err_pipe.write_end.get(), path, argv);
    // Only the child may hold the write ends, or end of file never comes.
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();

    // When both pipes are ready, standard output is read first.
    PipeCapture *const pipes[] = {&out_pipe.capture, &err_pipe.capture};
    // Child takes over the pid, which fork_execv leaves to its caller to reap.
    kelto::Child child(pid, {});
    const int result = kelto::detail::capture_child_output(child, pipes);
    out = out_pipe.capture.take();
    err = err_pipe.capture.take();
    return result;
}
