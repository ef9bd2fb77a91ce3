/*
 * Runs a shell command through popen_exec and reports a failure itself, returning popen_exec's
 * code unchanged.
 */
#include "kelto/error.h"
#include "kelto/exec_runners.h"

#include <cerrno>
#include <cstring>

int popen_exec_report(const char *command)
{
    std::optional<std::string> out;
    const int code = popen_exec(out, command);
    if (code == -1) {
        // errno is the one popen_exec left, for example EINTR after a signal.
        print_error(0, "popen_exec: failed to execute command: %s\n", strerror(errno));
    } else if (code != 0) {
        // Output that is missing or empty shows as "error: none".
        const char *shown = out && !out->empty() ? out->c_str() : "error: none";
        print_error(0, "popen_exec: command failed code: %d , %s\n", code, shown);
    }
    return code;
}
