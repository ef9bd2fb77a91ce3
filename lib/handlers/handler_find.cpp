/*
 * Finds the name of the stored handler record whose template, type, target and hook match a
 * request. The arguments are checked first. Then each record name in the table that contains the
 * template text is read into a key and compared, and the first match is returned. Unreadable
 * records are skipped with a warning, and a table that cannot be opened gives no result.
 */
#include "kelto/handlers.h"

#include "kelto/log.h"
#include "store_internal.h"

#include <cstring>

using namespace kelto::handlers::detail;

namespace {

// The lookup's own argument checks; false after their message.
bool lookup_arguments_ok(const char *template_name, const char *type, const char *target, const char *hook)
{
    if (blank(template_name) || blank(hook)) {
        kelto_log(LOG_ERR, "Some parameter(s) were not defined");
        return false;
    }
    const char *canonical = handler_type_canonical(type);
    if (canonical == nullptr) {
        kelto_log(LOG_ERR, "Invalid handler type '%s'", or_null(type));
        return false;
    }
    // The global type needs no target; every other type does.
    if (!handler_type_is_global(canonical) && blank(target)) {
        kelto_log(LOG_ERR, "Some parameter was not defined");
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> handler_find(const char *template_name, const char *type, const char *target,
                                        const char *hook)
{
    if (!lookup_arguments_ok(template_name, type, target, hook)) {
        return std::nullopt;
    }
    DirStream table = open_record_table();
    if (!table) {
        return std::nullopt;
    }
    bool failed = false;
    while (const char *name = next_record_name(table.get(), &failed)) {
        // This substring test is the only template filter, since the key comparison below ignores
        // the template, so "spam" also admits "10-anti-spam-Ab12cd".
        if (std::strstr(name, template_name) == nullptr) {
            continue;
        }
        // One broken record must not hide every other one: a caller that
        // took "not found" for an answer would create duplicates.
        std::optional<kelto::handlers::HandlerRecordKey> key = handler_record_key(name);
        if (!key) {
            kelto_log(LOG_WARNING, "Skipping unreadable handler record '%s'", name);
            continue;
        }
        if (handler_key_matches(*key, type, target, hook)) {
            return std::string(name);
        }
    }
    return std::nullopt;
}
