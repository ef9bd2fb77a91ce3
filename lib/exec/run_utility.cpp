#include "kelto/exec_runners.h"
#include "utility_argv.h"

int run_utility(const char *path, ...)
{
    kelto::detail::UtilityArgv argv;
    va_list ap;
    va_start(ap, path);
    kelto::detail::fill_utility_argv(argv, path, ap);
    va_end(ap);
    return fork_execv_report(path, argv.data(), 0);
}
