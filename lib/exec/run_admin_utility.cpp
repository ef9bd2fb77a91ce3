/*
 * Runs panel utilities found under PRODUCT_ROOT_D by name, with a built argument vector or with
 * the caller's own; a refused name or path returns -1 before anything starts.
 */
#include "kelto/conf.h"
#include "kelto/exec_runners.h"
#include "kelto/external.h"
#include "utility_runner.h"

namespace {

std::optional<std::string> admin_utility_path(const char *name)
{
    // The name is checked before the configuration is read, so a bad name never reaches the path
    // formatting.
    if (!kelto::detail::utility_name_ok(name)) {
        return std::nullopt;
    }
    // The format takes the directory and the name, in that order.
    return kelto::detail::utility_path(kelto::external::kAdminUtilityPathFormat, conf_get(PRODUCT_ROOT_D), name);
}

}  // namespace

int run_admin_utility(const char *name, ...)
{
    const std::optional<std::string> path = admin_utility_path(name);
    if (!path) {
        return -1;
    }
    va_list ap;
    va_start(ap, name);
    const int result = kelto::detail::report_utility(path->c_str(), ap);
    va_end(ap);
    return result;
}

int run_admin_utilityv(const char *name, char *const argv[])
{
    const std::optional<std::string> path = admin_utility_path(name);
    if (!path) {
        return -1;
    }
    // Unlike run_admin_utility, argv is passed as given, so the caller chooses element 0.
    return fork_execv_report(path->c_str(), argv, 0);
}
