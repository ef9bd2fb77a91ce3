/*
 * The path is run exactly as given, with no name check.
 */
#include "kelto/exec_runners.h"
#include "utility_runner.h"

int run_utility(const char *path, ...)
{
    va_list ap;
    va_start(ap, path);
    const int result = kelto::detail::report_utility(path, ap);
    va_end(ap);
    return result;
}
