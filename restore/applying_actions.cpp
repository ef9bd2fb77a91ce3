#include "restore_actions.h"

#include "spam_handler.h"
#include "kelto/exec_runners.h"
#include "kelto/external.h"
#include "kelto/file_str.h"
#include "kelto/fixed_paths.h"
#include "kelto/handlers.h"

namespace {

class ApplyingActions final : public RestoreActions {
public:
    int sievectl(const char *const argv[]) override
    {
        // execv's vector type: the runner does not write to the strings.
        return run_admin_utilityv(kelto::external::kSievectlName, const_cast<char *const *>(argv));
    }

    void remove_lines(const std::string &path, const char *mark) override
    {
        const char *const lines[] = {mark, nullptr};
        (void)file_str(path.c_str(), lines, FILE_STR_REMOVE_MATCHING, FILE_STR_SUBSTRING);  // reported there
    }

    std::optional<std::string> create_handler(const std::string &recipient, unsigned action,
                                              int *action_result) override
    {
        return handler_create_named(spam_handler::kTemplate, spam_handler::kType, recipient.c_str(),
                                    kelto::kSpamHookPath, spam_handler::kContext, spam_handler::kHook,
                                    spam_handler::kPriority, action, action_result);
    }

    int is_active(const std::string &name) override { return handler_action(name.c_str(), nullptr, HANDLER_IS_ACTIVE); }

    // The action is applied whether or not it changes anything: it also
    // repairs a half-made activity entry. One that leaves the store as it
    // was starts no synchronisation, so a run over an unchanged panel
    // starts none.
    int set_activity(const std::string &name, const std::string &, unsigned action, bool) override
    {
        return handler_action(name.c_str(), nullptr, action);
    }

    int remove_handler(const std::string &name, const std::string &) override
    {
        return handler_action(name.c_str(), nullptr, HANDLER_REMOVE);
    }

    std::unique_ptr<kelto::handlers::StoreBatch> open_batch() override
    {
        return std::make_unique<kelto::handlers::StoreBatch>(kelto::handlers::RefreshMark::kept);
    }
};

}  // namespace

std::unique_ptr<RestoreActions> make_applying_actions()
{
    return std::make_unique<ApplyingActions>();
}
