#include "action_internal.h"

#include "kelto/handlers.h"
#include "kelto/log.h"
#include "store_internal.h"

#include <climits>
#include <cstdlib>

namespace kelto::handlers::detail {

namespace {

struct CopyOutcome {
    int result;
    // A failed creation returns at once, without the exit step.
    bool skip_exit_step = false;
    // The handler that already serves the new target, when there is one.
    std::optional<std::string> existing = std::nullopt;
};

// The program the handler runs, resolved: the copy links to the program
// itself, not to the text of the old link.
std::optional<std::string> resolved_executable(const char *name)
{
    std::optional<std::string> link = store_path("%s/%s/%s", kInfoDir, name, kParamExecutable);
    if (!link) {
        kelto_log(LOG_ERR, "HandlerName '%s' is too long to form a valid hook filename", name);
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    if (realpath(link->c_str(), resolved) == nullptr) {
        kelto_log(LOG_ERR, "Unable to get executable file name for handler\n");
        return std::nullopt;
    }
    return std::string(resolved);
}

CopyOutcome copy_steps(const ActionRecord &record, const char *new_target)
{
    std::optional<HandlerNameParts> parts = handler_name_parse(record.name);
    if (!parts) {
        return {-1};
    }
    std::optional<std::string> existing =
        handler_find(parts->template_name.c_str(), record.type, new_target, record.hook.c_str());
    if (existing) {
        return {0, false, std::move(existing)};
    }
    // Both are tried, so that both problems are reported.
    std::optional<std::string> executable = resolved_executable(record.name);
    std::optional<std::string> context = read_optional_param(record.name, kParamContext);
    if (!executable || !context) {
        return {-1};
    }
    // The copy is active whatever the state of the handler copied.
    const int created = handler_create(parts->template_name.c_str(), record.type, new_target, executable->c_str(),
                                       context->c_str(), record.hook.c_str(), parts->priority.c_str(),
                                       HANDLER_ACTIVATE);
    if (created != 0) {
        return {-1, true};
    }
    return {0};
}

}  // namespace

int copy_handler(const ActionRecord &record, const char *new_target)
{
    const CopyOutcome copy = copy_steps(record, new_target);
    return copy.skip_exit_step ? copy.result : finish_action(record, copy.result);
}

int move_handler(const ActionRecord &record, const char *new_target)
{
    const CopyOutcome copy = copy_steps(record, new_target);
    if (copy.result != 0) {
        return finish_action(record, copy.result);
    }
    // The handler already serves the new target (a move onto its own target,
    // or a global handler): removing it would lose it.
    if (copy.existing && *copy.existing == record.name) {
        return finish_action(record, 0);
    }
    if (handler_action(record.name, nullptr, HANDLER_DEACTIVATE) != 0) {
        return finish_action(record, -1);
    }
    return finish_action(record, delete_record(record.name));
}

}  // namespace kelto::handlers::detail
