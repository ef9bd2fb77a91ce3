#include "kelto/handlers.h"

#include "store_internal.h"

int handler_remove(const char *name)
{
    kelto::handlers::StoreBatch batch;  // the marker and the record: one flush, one refresh
    // Deactivation reads the record, name checked first; its exit step has
    // removed an emptied activity directory by the time the record goes.
    if (handler_action(name, nullptr, HANDLER_DEACTIVATE) != 0) {
        return -1;
    }
    return kelto::handlers::detail::delete_record(name);
}
