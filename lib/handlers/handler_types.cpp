/*
 * Maps a type name, ignoring case, to the type table's own string, and tells the global type by
 * that pointer.
 */
#include "kelto/handler_store.h"

#include <strings.h>

using kelto::handlers::kGlobalTypeIndex;
using kelto::handlers::kHandlerTypes;

const char *handler_type_canonical(const char *type)
{
    if (type == nullptr || *type == '\0') {
        return nullptr;
    }
    for (const char *known : kHandlerTypes) {
        if (strcasecmp(type, known) == 0) {
            return known;
        }
    }
    return nullptr;
}

bool handler_type_is_global(const char *canonical_type)
{
    // Compares pointers, so only a string returned by handler_type_canonical can match.
    return canonical_type == kHandlerTypes[kGlobalTypeIndex];
}
