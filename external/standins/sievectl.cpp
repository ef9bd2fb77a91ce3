// Stand-in for the panel's spam-filter utility: accepts exactly the command
// lines the panel's utility is given, refuses any value that could not be
// written into a configuration line as it stands, records each accepted
// command in its journal and carries it out (sievectl_apply.h): 0 on
// success, 1 when it could not, 2 with the usage text for a refused command.
#include "journal.h"
#include "sievectl_apply.h"
#include "sievectl_grammar.h"
#include "spam_prefs.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    const std::vector<std::string_view> options(args.begin() + (argc > 0 ? 1 : 0), args.end());

    kcp_standins::SievectlParse parsed = kcp_standins::sievectl_parse(options);
    if (!parsed.command) {
        fprintf(stderr, "sievectl: %s\n%s", parsed.problem.c_str(), kcp_standins::kSievectlUsage);
        return kUsageStatus;
    }
    if (std::optional<std::string> problem = kcp_standins::sievectl_values_problem(*parsed.command)) {
        fprintf(stderr, "sievectl: %s; nothing changed\n", problem->c_str());
        return kUsageStatus;
    }
    if (std::optional<std::string> failure = kcp_standins::journal_append(kcp_standins::kSievectlJournal, args)) {
        fprintf(stderr, "sievectl: %s\n", failure->c_str());
        return kFailureStatus;
    }
    return kcp_standins::sievectl_apply(*parsed.command) == 0 ? 0 : kFailureStatus;
}
