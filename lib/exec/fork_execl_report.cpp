/*
 * Variadic fork_execv_report: the path stays out of element 0, and quiet is 0, so a failed run is
 * reported.
 */
#include "kelto/exec_runners.h"
#include "variadic_argv.h"

int fork_execl_report(const char *path, const char *first, ...)
{
    va_list ap;
    va_start(ap, first);
    std::vector<char *> argv = kelto::detail::variadic_argv(nullptr, first, ap, kelto::detail::VectorFailure::kMalloc);
    va_end(ap);
    return fork_execv_report(path, argv.data(), 0);
}
