#include "kelto/handlers.h"

#include "kelto/log.h"
#include "store_internal.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

namespace {

// The values the new record is made of.
struct Replacement {
    std::string executable;
    std::string context;
    std::string priority;
};

// The given executable, which must exist, or the text of the old record's
// link.
std::optional<std::string> executable_for(const char *given, const char *old_name)
{
    if (!blank(given)) {
        struct stat info {};
        if (stat(given, &info) != 0) {
            kelto_log(LOG_ERR, "Unable to stat executable '%s': %s", given, strerror(errno));
            return std::nullopt;
        }
        return std::string(given);
    }
    std::optional<std::string> link = store_path("%s/%s/%s", kInfoDir, old_name, kParamExecutable);
    if (!link) {
        kelto_log(LOG_ERR, "handler name '%s' is too long to form a valid filesystem object name", old_name);
        return std::nullopt;
    }
    char target[kPathBufferSize];
    const ssize_t length = readlink(link->c_str(), target, sizeof target - 1);
    if (length < 0) {
        // Without a program the new record cannot be made, and the old one
        // is still whole: stop here.
        kelto_log(LOG_ERR, "Unable to fetch executable link target: %s", strerror(errno));
        return std::nullopt;
    }
    return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::string> priority_for(const char *given, const std::string &old_name)
{
    if (!blank(given)) {
        return std::string(given);
    }
    const std::size_t dash = old_name.find('-');
    if (dash == std::string::npos) {
        kelto_log(LOG_ERR, "Invalid handler name '%s': missing priority section", old_name.c_str());
        return std::nullopt;
    }
    return old_name.substr(0, dash);
}

std::optional<Replacement> replacement_for(const std::string &old_name, const char *executable, const char *context,
                                           const char *priority)
{
    std::optional<std::string> new_executable = executable_for(executable, old_name.c_str());
    if (!new_executable) {
        return std::nullopt;
    }
    std::optional<std::string> new_context =
        blank(context) ? read_optional_param(old_name.c_str(), kParamContext) : std::string(context);
    if (!new_context) {
        return std::nullopt;
    }
    std::optional<std::string> new_priority = priority_for(priority, old_name);
    if (!new_priority) {
        return std::nullopt;
    }
    return Replacement{std::move(*new_executable), std::move(*new_context), std::move(*new_priority)};
}

}  // namespace

int handler_update(const char *template_name, const char *type, const char *target, const char *executable,
                   const char *context, const char *hook, const char *priority)
{
    std::optional<std::string> old_name = handler_find(template_name, type, target, hook);
    if (!old_name) {
        kelto_log(LOG_ERR, "Handler %s for %s does not exist in queue %s", or_null(template_name), or_null(target),
                  or_null(hook));
        return -1;
    }
    std::optional<Replacement> values = replacement_for(*old_name, executable, context, priority);
    // Everything the creation will check is checked while the old handler
    // is still whole: an update must not end with no handler at all.
    if (!values || !plan_new_record({template_name, type, target, values->executable.c_str(), hook,
                                     values->priority.c_str()})) {
        return -1;
    }
    StoreBatch batch;  // the old handler's removal and the new one's creation: one flush, one refresh
    const bool was_active = handler_action(old_name->c_str(), nullptr, HANDLER_IS_ACTIVE) != 0;
    if (handler_action(old_name->c_str(), nullptr, HANDLER_DEACTIVATE) != 0 || delete_record(old_name->c_str()) != 0) {
        return -1;
    }
    return handler_create(template_name, type, target, values->executable.c_str(), values->context.c_str(), hook,
                          values->priority.c_str(), was_active ? HANDLER_ACTIVATE : HANDLER_DEACTIVATE);
}
