#include "store_internal.h"

#include "kelto/handlers.h"
#include "kelto/log.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// A value that would read back as something else from its parameter file
// (cut at a line break, trimmed) would lead the record's actions to
// another recipient's or hook's activity directory.
bool reads_back(const char *what, const char *value)
{
    const char *problem = handler_value_problem(value);
    if (problem == nullptr) {
        return true;
    }
    kelto_log(LOG_ERR, "Invalid %s '%s': %s", what, value, problem);
    return false;
}

}  // namespace

namespace kelto::handlers::detail {

std::optional<NewRecordPlan> plan_new_record(const NewHandler &handler)
{
    struct stat info {};
    if (handler.executable == nullptr || stat(handler.executable, &info) != 0) {
        kelto_log(LOG_ERR, "Unable to stat executable '%s': %s", or_null(handler.executable),
                  strerror(handler.executable == nullptr ? EFAULT : errno));
        return std::nullopt;
    }
    const char *type = handler_type_canonical(handler.type);
    if (type == nullptr) {
        kelto_log(LOG_ERR, "Handler type is invalid: %s", or_null(handler.type));
        return std::nullopt;
    }
    const bool global = handler_type_is_global(type);
    if (!global && blank(handler.target)) {
        kelto_log(LOG_ERR, "HandlerTypeName parameter is not defined");
        return std::nullopt;
    }
    // Each of these becomes a name inside the store: the record's, an
    // activity directory's. A global handler's target is never stored.
    if ((!global && (!component_ok("target", handler.target) || !reads_back("target", handler.target))) ||
        !component_ok("template", handler.template_name) || !component_ok("priority", handler.priority) ||
        !component_ok("hook", handler.hook) || !reads_back("hook", handler.hook)) {
        return std::nullopt;
    }
    std::optional<std::string> pattern =
        store_path(kRecordPatternFormat, kInfoDir, handler.priority, handler.template_name);
    if (!pattern) {
        kelto_log(LOG_ERR, "Name template '%s' or priority '%s' are too long to form a valid handler name",
                  handler.template_name, handler.priority);
        return std::nullopt;
    }
    return NewRecordPlan{type, std::move(*pattern)};
}

}  // namespace kelto::handlers::detail
