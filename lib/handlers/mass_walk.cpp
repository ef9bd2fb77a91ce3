#include "mass_walk.h"

#include "kelto/handlers.h"
#include "kelto/log.h"
#include "store_internal.h"

namespace kelto::handlers::detail {

int mass_walk(const std::function<int(const char *name)> &errors_of)
{
    // The whole walk reaches the disk and the chain at once, at its end.
    StoreBatch batch;
    DirStream table = open_record_table();
    if (!table) {
        return -1;
    }
    // The walk goes on after each failed entry; what succeeded stays done.
    int errors = 0;
    bool failed = false;
    while (const char *name = next_record_name(table.get(), &failed)) {
        errors += errors_of(name);
    }
    errors += failed ? 1 : 0;
    if (errors > 0) {
        kelto_log(LOG_ERR, "Some errors was occured in mass hook operation. errors: %i", errors);
        return -1;
    }
    return 0;
}

}  // namespace kelto::handlers::detail
