// Stand-in for the panel's spam-filter utility: accepts exactly the command
// lines the panel's utility is given, records each accepted one in its
// journal and ends with 0; anything else ends with 2 and the usage text.
#include "journal.h"
#include "sievectl_grammar.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsageStatus = 2;
constexpr int kJournalStatus = 1;

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    const std::vector<std::string_view> options(args.begin() + (argc > 0 ? 1 : 0), args.end());

    if (std::optional<std::string> problem = kcp_standins::sievectl_command_problem(options)) {
        fprintf(stderr, "sievectl: %s\n%s", problem->c_str(), kcp_standins::kSievectlUsage);
        return kUsageStatus;
    }
    if (std::optional<std::string> failure = kcp_standins::journal_append(kcp_standins::kSievectlJournal, args)) {
        fprintf(stderr, "sievectl: %s\n", failure->c_str());
        return kJournalStatus;
    }
    return 0;
}
