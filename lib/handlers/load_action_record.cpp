/*
 * Rebuilds the action record of a stored handler from its parameter files. The handler type, its
 * hook and, for non-global types, its target together give the activity directory, and the marker
 * path is that directory plus the handler name. Each stored value is checked as a single path
 * component before it is joined, so no stored value can lead outside the store. The first problem
 * is logged and ends the load with nullopt.
 */
#include "action_internal.h"

#include "kelto/handlers.h"
#include "kelto/log.h"
#include "store_internal.h"

namespace kelto::handlers::detail {

namespace {

// A parameter the action cannot do without; its failure is closed by the
// action's own message.
std::optional<std::string> required_param(const char *name, const char *param)
{
    std::optional<std::string> value = handler_get_param(name, param);
    if (!value) {
        kelto_log(LOG_ERR, "Unable to fetch '%s' parameter value for handler '%s'", param, name);
    }
    return value;
}

// The activity directory of a handler of type with the stored target.
std::optional<std::string> activity_dir_of(const char *name, const char *type, const std::string &hook)
{
    // A global type has one activity directory per hook and takes no target, for example
    // <root>/<hook>/<type>.
    if (handler_type_is_global(type)) {
        return store_path("%s/%s/%s", kStoreRoot, hook.c_str(), type);
    }
    // For a non-global type, the target is stored under a parameter named after the type itself.
    std::optional<std::string> target = required_param(name, type);
    // A target written by hand could lead out of the store.
    if (!target || !component_ok("target", target->c_str(), name)) {
        return std::nullopt;
    }
    std::optional<std::string> dir = store_path("%s/%s/%s/%s", kStoreRoot, hook.c_str(), type, target->c_str());
    if (!dir) {
        kelto_log(LOG_ERR, "handler parameters values are too long to form a valid filesystem object name");
    }
    return dir;
}

}  // namespace

std::optional<ActionRecord> load_action_record(const char *name)
{
    if (!component_ok("handler name", name)) {
        return std::nullopt;
    }
    std::optional<std::string> stored_type = required_param(name, kParamHandlerType);
    if (!stored_type) {
        return std::nullopt;
    }
    // The stored spelling is mapped to the table's form, and paths are built from that form rather
    // than from the stored text.
    const char *type = handler_type_canonical(stored_type->c_str());
    if (type == nullptr) {
        kelto_log(LOG_ERR, "Invalid handler type '%s' for handler '%s'", stored_type->c_str(), name);
        return std::nullopt;
    }
    std::optional<std::string> hook = required_param(name, kParamHook);
    if (!hook || !component_ok("hook", hook->c_str(), name)) {
        return std::nullopt;
    }
    std::optional<std::string> activity_dir = activity_dir_of(name, type, *hook);
    if (!activity_dir) {
        return std::nullopt;
    }
    // The marker is the handler name inside the activity directory, and store_path refuses the
    // path when it reaches kPathBufferSize characters.
    std::optional<std::string> marker = store_path("%s/%s", activity_dir->c_str(), name);
    if (!marker) {
        kelto_log(LOG_ERR, "handler name is too long to form a valid filesystem object name");
        return std::nullopt;
    }
    return ActionRecord{name, type, std::move(*hook), std::move(*activity_dir), std::move(*marker)};
}

}  // namespace kelto::handlers::detail
