/*
 * Validates a value as one path component, logging the problem with the owning handler's name when
 * given, and returning false.
 */
#include "store_internal.h"

#include "kelto/log.h"
#include "kelto/path_component.h"

namespace kelto::handlers::detail {

bool component_ok(const char *what, const char *value, const char *owner)
{
    // A null value is never passed to the checker; it fails as not given.
    const char *problem = value != nullptr ? kelto::path_component_problem(value) : "is not given";
    if (problem == nullptr) {
        return true;
    }
    if (owner != nullptr) {
        kelto_log(LOG_ERR, "Invalid %s '%s' of handler '%s': %s", what, or_null(value), owner, problem);
    } else {
        kelto_log(LOG_ERR, "Invalid %s '%s': %s", what, or_null(value), problem);
    }
    return false;
}

}  // namespace kelto::handlers::detail
