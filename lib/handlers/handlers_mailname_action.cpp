#include "kelto/handlers.h"

#include "kelto/error.h"
#include "kelto/log.h"
#include "mass_walk.h"
#include "store_internal.h"

#include <cstring>
#include <string_view>

using namespace kelto::handlers::detail;

namespace {

// What the walk looks for: one mail name, or a domain with its mail names.
struct Selection {
    const char *name;
    const char *new_value;
    bool domain;
};

// The stored target of record name; nullopt after a message.
std::optional<std::string> stored_target(const char *name)
{
    std::optional<std::string> type = handler_get_param(name, kelto::handlers::kParamHandlerType);
    if (!type) {
        kelto_log(LOG_ERR, "Unable to get type of handler: %s\n", name);
        return std::nullopt;
    }
    // A global record reads the empty value of its flag and matches nothing.
    std::optional<std::string> target = handler_get_param(name, type->c_str());
    if (!target) {
        kelto_log(LOG_ERR, "Unable to get mailname from handler: %s\n", name);
    }
    return target;
}

// The action's result for a selected record; 0 for a record left alone.
int apply_when_selected(const char *name, const std::string &target, const Selection &selection, unsigned code)
{
    if (target == selection.name) {
        return handler_action(name, selection.new_value, code);
    }
    const std::size_t at = target.find('@');
    if (!selection.domain || at == std::string::npos || std::string_view(target).substr(at + 1) != selection.name) {
        return 0;
    }
    if (selection.new_value == nullptr) {
        return handler_action(name, nullptr, code);
    }
    // A mail name of the domain moves to the same local part of the new one.
    const std::string new_target = alloc_sprintf("%s@%s", target.substr(0, at).c_str(), selection.new_value);
    return handler_action(name, new_target.c_str(), code);
}

}  // namespace

int handlers_mailname_action(const char *name, const char *new_value, unsigned code)
{
    // An empty name would select every global record; a new value becomes
    // a target, a name inside the store.
    if (!component_ok("mail name or domain", name) ||
        (new_value != nullptr && !component_ok("new mail name or domain", new_value))) {
        return -1;
    }
    const Selection selection{name, new_value, std::strchr(name, '@') == nullptr};
    return mass_walk([&](const char *entry) {
        std::optional<std::string> target = stored_target(entry);
        if (!target) {
            return 1;
        }
        if (apply_when_selected(entry, *target, selection, code) != 0) {
            kelto_log(LOG_ERR, "Unable to exec action for handler: %s\n", entry);
            return 1;
        }
        return 0;
    });
}
