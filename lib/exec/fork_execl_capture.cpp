// The variadic forms of the capturing runners.
#include "kelto/exec_capture.h"
#include "variadic_argv.h"

using kelto::detail::variadic_argv;
using kelto::detail::VectorFailure;

// Builds the argument vector with variadic_argv from first and the arguments after it, then runs
// it through fork_execv_getouterr.
int fork_execl_getouterr(std::optional<std::string> &out, std::optional<std::string> &err, const char *path,
                         const char *first, ...)
{
    va_list ap;
    va_start(ap, first);
    // Passing nullptr instead of path leaves the path out of element 0, unlike
    // fork_execl_getoutput below.
    std::vector<char *> argv = variadic_argv(nullptr, first, ap, VectorFailure::kMalloc);
    va_end(ap);
    return fork_execv_getouterr(out, err, path, argv.data());
}

int fork_execl_getout(std::optional<std::string> &out, const char *path, const char *first, ...)
{
    va_list ap;
    va_start(ap, first);
    // Same vector shape as fork_execl_getouterr; only standard output is captured.
    std::vector<char *> argv = variadic_argv(nullptr, first, ap, VectorFailure::kMalloc);
    va_end(ap);
    return fork_execv_getout(out, path, argv.data());
}

// Element 0 is the path itself here.
int fork_execl_getoutput(std::optional<std::string> &out, const char *path, const char *first, ...)
{
    va_list ap;
    va_start(ap, first);
    // fork_execvv_getoutput uses this vector as the whole argv, so path goes in twice: as the
    // program and as element 0.
    std::vector<char *> argv = variadic_argv(path, first, ap, VectorFailure::kBuffer);
    va_end(ap);
    return fork_execvv_getoutput(out, path, argv.data());
}
