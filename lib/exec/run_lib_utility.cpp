/*
 * Runs a utility by name from the panel's library directory, its arguments taken from the call.
 */
#include "kelto/exec_runners.h"
#include "kelto/external.h"
#include "utility_runner.h"

int run_lib_utility(const char *name, ...)
{
    if (!kelto::detail::utility_name_ok(name)) {
        return -1;
    }
    const std::optional<std::string> path =
        kelto::detail::utility_path(kelto::external::kLibUtilityPathFormat, kelto::external::kPanelLibDir, name);
    if (!path) {
        return -1;
    }
    // report_utility consumes the list; va_end follows only after it returns.
    va_list ap;
    va_start(ap, name);
    const int result = kelto::detail::report_utility(path->c_str(), ap);
    va_end(ap);
    return result;
}
