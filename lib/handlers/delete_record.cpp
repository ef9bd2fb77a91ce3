#include "store_internal.h"

#include "kelto/handlers.h"
#include "kelto/log.h"
#include "kelto/tree_walk.h"

namespace kelto::handlers::detail {

int delete_record(const char *name)
{
    // name has passed the prelude's check: one component inside info.
    std::optional<std::string> dir = store_path("%s/%s", kInfoDir, name);
    if (!dir) {
        kelto_log(LOG_ERR, "handler name is too long to form a valid filesystem object name");
        return -1;
    }
    remove_recursive(dir->c_str(), 1);  // ends the process when it fails
    handler_store_sync();
    return 0;
}

}  // namespace kelto::handlers::detail
