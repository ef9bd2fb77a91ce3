#include "capture_pipe.h"
#include "kelto/exec.h"
#include "kelto/exec_capture.h"

#include <unistd.h>

using kelto::detail::CapturePipe;
using kelto::detail::PipeCapture;

int fork_execv_getout(std::optional<std::string> &out, const char *path, char *const argv[])
{
    out.reset();
    CapturePipe out_pipe = kelto::detail::open_capture_pipe();

    const pid_t pid = fork_execv(STDIN_FILENO, out_pipe.write_end.get(), STDERR_FILENO, path, argv);
    // Only the child may hold the write end, or end of file never comes.
    out_pipe.write_end.reset();

    PipeCapture *const pipes[] = {&out_pipe.capture};
    kelto::Child child(pid, {});
    const int result = kelto::detail::capture_child_output(child, pipes);
    out = out_pipe.capture.take();
    return result;
}
