/*
 * A LearnActions for a dry run: every action prints one plan line to out and reports success, and
 * nothing is taught, moved or removed. make_printing_actions hands it out behind the LearnActions
 * interface.
 */
#include "learn_actions.h"

#include "maildir_dirs.h"

namespace {

class PrintingActions : public LearnActions {
public:
    explicit PrintingActions(FILE *out) : out_(out) {}

    SpamcOutcome teach(const FolderMessage &message, std::string_view, Lesson lesson) override
    {
        print(message, lesson_word(lesson));
        // Every teach is answered as learned; spamc is never run.
        return {SpamcLearned::learned, {}};
    }

    void keep(const FolderMessage &message, Lesson lesson) override { print(message, lesson_word(lesson)); }

    int return_to_inbox(const FolderMessage &message, int, const std::string &) override
    {
        print(message, "return");
        return 0;
    }

    int expunge(const FolderMessage &message) override
    {
        print(message, "expunge");
        return 0;
    }

private:
    void print(const FolderMessage &message, std::string_view word)
    {
        // The plan on standard output is all a dry run gives; a failed write
        // shows as a short plan.
        (void)fprintf(out_, "%s %s %s/%s %.*s\n", message.address.c_str(), printable_name(message.folder).c_str(),
                      message.sub, printable_name(message.file).c_str(), static_cast<int>(word.size()), word.data());
    }

    FILE *out_;
};

}  // namespace

std::unique_ptr<LearnActions> make_printing_actions(FILE *out)
{
    return std::make_unique<PrintingActions>(out);
}
