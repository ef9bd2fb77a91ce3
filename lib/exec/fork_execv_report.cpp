#include "kelto/error.h"
#include "kelto/exec_capture.h"
#include "kelto/exec_runners.h"

#include <cstdio>

int fork_execv_report(const char *path, char *const argv[], int quiet)
{
    std::optional<std::string> out;
    std::optional<std::string> err;
    const int result = fork_execv_getouterr(out, err, path, argv);
    if (result == 0 || quiet != 0) {
        return result;
    }

    // The utility's own words first, then the verdict.
    if (out) {
        (void)fwrite(out->data(), 1, out->size(), stderr);  // stderr is our last channel; nowhere to report
    }
    if (err) {
        print_error(0, "%s execution failed:\n%s", path, err->c_str());
    } else {
        print_error(0, "%s execution failed (no output)", path);
    }
    return result;
}
