/*
 * Applies an action code through mass_walk to every record whose template part matches, or to
 * every record for "all". Each record's callback returns 1 on an error, so the walk can count
 * failures.
 */
#include "kelto/handlers.h"

#include "mass_walk.h"
#include "store_internal.h"

#include <cstring>

using namespace kelto::handlers::detail;

namespace {

constexpr char kEveryTemplate[] = "all";

// 1 when the action was applied and failed, or the name cannot be taken
// apart; 0 otherwise.
int apply_when_template_matches(const char *name, const char *template_name, unsigned code)
{
    // With "all" no name is taken apart, so an unparsable name is no error.
    if (std::strcmp(template_name, kEveryTemplate) != 0) {
        std::optional<kelto::handlers::HandlerNameParts> parts = handler_name_parse(name);
        if (!parts) {
            return 1;
        }
        if (parts->template_name != template_name) {
            return 0;
        }
    }
    return handler_action(name, nullptr, code) != 0 ? 1 : 0;
}

}  // namespace

int handlers_template_action(const char *template_name, unsigned code)
{
    if (!component_ok("template", template_name)) {
        return -1;
    }
    return mass_walk([&](const char *name) { return apply_when_template_matches(name, template_name, code); });
}
