#include "learn_actions.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

class ApplyingActions : public LearnActions {
public:
    SpamcOutcome teach(const FolderMessage &message, std::string_view content, Lesson lesson) override
    {
        return spamc_learn(content, lesson == Lesson::spam ? "spam" : "ham", message.address);
    }

    void keep(const FolderMessage &, Lesson) override {}

    int return_to_inbox(const FolderMessage &message, int inbox_cur, const std::string &target) override
    {
        return renameat2(message.dir, message.file.c_str(), inbox_cur, target.c_str(), RENAME_NOREPLACE) == 0
                   ? 0
                   : errno;
    }

    int expunge(const FolderMessage &message) override
    {
        // Without AT_REMOVEDIR a directory planted under the name stays; a
        // link is removed itself, never what it points to.
        return unlinkat(message.dir, message.file.c_str(), 0) == 0 ? 0 : errno;
    }
};

}  // namespace

std::unique_ptr<LearnActions> make_applying_actions()
{
    return std::make_unique<ApplyingActions>();
}
