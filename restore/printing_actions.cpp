#include "restore_actions.h"

#include "kelto/handlers.h"
#include "kelto/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>

namespace {

const char *activity_word(unsigned action)
{
    return action == HANDLER_ACTIVATE ? "active" : "inactive";
}

class PrintingActions final : public RestoreActions {
public:
    explicit PrintingActions(FILE *out) : out_(out) {}

    int sievectl(const char *const argv[]) override
    {
        // The path the runner would start, whatever name argv[0] gives it.
        std::string line = shell_quote(sievectl_path());
        for (std::size_t i = 1; argv[i] != nullptr; ++i) {
            line += ' ' + shell_quote(argv[i]);
        }
        (void)fprintf(out_, "%s\n", line.c_str());  // a lost line of a dry run changes nothing
        flush();
        return 0;
    }

    void remove_lines(const std::string &path, const char *mark) override
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            if (errno != ENOENT) {
                kelto_log(LOG_ERR, "Unable to read %s: %s", path.c_str(), strerror(errno));
            }
            return;  // no file: nothing to remove
        }
        std::string text;
        while (std::getline(file, text)) {
            if (text.find(mark) != std::string::npos) {
                print("# remove from %s: %s", path.c_str(), text.c_str());
            }
        }
    }

    std::optional<std::string> create_handler(const std::string &recipient, unsigned action,
                                              int *action_result) override
    {
        print("# create spam handler for %s (%s)", recipient.c_str(), activity_word(action));
        // A name no real handler can have ("/" is refused in names), so that
        // a later look at the same recipient finds the planned handler.
        const std::string name = "(new)/" + recipient;
        planned_[name] = action == HANDLER_ACTIVATE;
        if (action_result != nullptr) {
            *action_result = 0;
        }
        return name;
    }

    int is_active(const std::string &name) override
    {
        auto planned = planned_.find(name);
        if (planned != planned_.end()) {
            return planned->second ? 1 : 0;
        }
        return handler_action(name.c_str(), nullptr, HANDLER_IS_ACTIVE);
    }

    int set_activity(const std::string &name, const std::string &recipient, unsigned action, bool changed) override
    {
        if (!changed) {
            return 0;
        }
        auto planned = planned_.find(name);
        if (planned != planned_.end()) {
            planned->second = action == HANDLER_ACTIVATE;
            print("# make the new spam handler for %s %s", recipient.c_str(), activity_word(action));
            return 0;
        }
        print("# %s spam handler %s for %s", action == HANDLER_ACTIVATE ? "activate" : "deactivate", name.c_str(),
              recipient.c_str());
        return 0;
    }

    int remove_handler(const std::string &name, const std::string &recipient) override
    {
        print("# remove spam handler %s for %s", name.c_str(), recipient.c_str());
        return 0;
    }

    std::unique_ptr<kelto::handlers::StoreBatch> open_batch() override { return nullptr; }

private:
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, format);
        (void)vfprintf(out_, format, ap);  // a lost line of a dry run changes nothing
        va_end(ap);
        (void)fputc('\n', out_);
        flush();
    }

    // The library's own reports are written unbuffered: each planned change
    // goes out at once so that the two stay in order.
    void flush() { (void)fflush(out_); }  // a lost line of a dry run changes nothing

    FILE *out_;
    // Handlers this dry run would have created: name -> active.
    std::map<std::string, bool> planned_;
};

}  // namespace

std::unique_ptr<RestoreActions> make_printing_actions(FILE *out)
{
    return std::make_unique<PrintingActions>(out);
}
