// store-flush-probe COUNT batch|single EXECUTABLE
//
// Creates COUNT active handlers of the template "probe" for the recipients
// probe<i>@example.com, all in one StoreBatch or each on its own: the
// durability test runs it under strace to count what reaches the disk how.
#include "kelto/handlers.h"

#include <optional>
#include <string>

// The probe runs under strace, where LeakSanitizer cannot work: in the
// sanitizer build it would end the probe with a fatal error instead of
// checking it. Other builds never call this.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        return 2;
    }
    const int count = std::stoi(argv[1]);
    const std::string mode = argv[2];
    std::optional<kelto::handlers::StoreBatch> batch;
    if (mode == "batch") {
        batch.emplace();
    } else if (mode != "single") {
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        const std::string target = "probe" + std::to_string(i) + "@example.com";
        if (handler_create("probe", "recipient", target.c_str(), argv[3], "context", "before-local", "10",
                           HANDLER_ACTIVATE) != 0) {
            return 1;
        }
    }
    return 0;
}
