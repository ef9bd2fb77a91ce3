#include "sievectl_commands.h"

#include "arg_list.h"
#include "kelto/error.h"

#include <memory>
#include <string>

namespace ext = kelto::external;

namespace {

// The switches and settings, in the order sievectl reads them. What does
// not fit is left out: the first command line has room for all of it.
void add_settings(arg_list &list, const SpamSettings &settings)
{
    if (settings.server_wide) {
        arg_list_add(list, ext::kSievectlStart);
        if (settings.server_configs) {
            arg_list_add(list, ext::kSievectlEnableServerConfigs);
            if (settings.user_configs) {
                arg_list_add(list, ext::kSievectlEnableUserConfigs);
            }
        }
        arg_list_add_pair(list, ext::kSievectlMaxChildren, std::to_string(settings.max_children));
    } else if (settings.filter_on.has_value()) {
        if (*settings.filter_on) {
            arg_list_add(list, ext::kSievectlEnableMailname);
            arg_list_add_pair(list, ext::kSievectlAction, settings.action);
        } else {
            arg_list_add(list, ext::kSievectlDisableMailname);
        }
    }
    if (settings.score) {
        arg_list_add_pair(list, ext::kSievectlSensitivity, *settings.score);
    }
    if (settings.subject_tag) {
        if (settings.subject_tag->empty()) {
            arg_list_add(list, ext::kSievectlNotModifyHeader);
        } else {
            arg_list_add_pair(list, ext::kSievectlModifyHeader, *settings.subject_tag);
        }
    }
}

}  // namespace

int run_sievectl_commands(const SpamSettings &settings, const SievectlRun &run)
{
    // 17 kB: on the heap rather than on the caller's stack.
    const auto list = std::make_unique<arg_list>();
    arg_list_init(*list);
    arg_list_add(*list, ext::kSievectlName);
    if (!settings.server_wide) {
        arg_list_add_pair(*list, ext::kSievectlMailname, settings.mailname);
    }
    const arg_list::mark base = list->here();
    add_settings(*list, settings);

    // Whether the command line holds something not yet run. The first one
    // always does: it is the record's command even with nothing beyond the
    // base.
    bool pending = true;
    for (const SpamListEntry &entry : settings.entries) {
        if (arg_list_add_pair(*list, entry.option, entry.value)) {
            pending = true;
            continue;
        }
        if (pending) {
            // Full: what is there runs, and the rest continues from the base.
            if (run(list->slots()) != 0) {
                return -1;
            }
            arg_list_reset(*list, base);
            pending = false;
            if (arg_list_add_pair(*list, entry.option, entry.value)) {
                pending = true;
                continue;
            }
        }
        print_error(0, "List entry '%s' of '%s' does not fit a command line; left out", entry.value.c_str(),
                    settings.mailname.c_str());
    }
    if (!pending) {
        return 0;
    }
    return run(list->slots()) == 0 ? 0 : -1;
}
