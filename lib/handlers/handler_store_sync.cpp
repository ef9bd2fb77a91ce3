#include "kelto/handlers.h"

#include "kelto/exec_runners.h"
#include "kelto/external.h"
#include "kelto/log.h"
#include "store_internal.h"

#include <sys/stat.h>

namespace {

namespace external = kelto::external;

// Only a regular file that its owner may run: a panel without the utility,
// or with it switched off by its mode, keeps no tmpfs copy to refresh.
bool sync_utility_installed()
{
    struct stat info {};
    return stat(external::kHooksyncPath, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

unsigned long syncs_started = 0;

}  // namespace

unsigned long kelto::handlers::detail::store_syncs_started()
{
    return syncs_started;
}

void handler_store_sync()
{
    ++syncs_started;
    if (!sync_utility_installed()) {
        return;
    }
    char *const argv[] = {const_cast<char *>(external::kHooksyncPath), const_cast<char *>(external::kHooksyncRefresh),
                          nullptr};
    if (fork_execv_report(external::kHooksyncPath, argv, 0) != 0) {
        kelto_log(LOG_ERR, "Cannot sync tmps storage to fs");
    }
}
