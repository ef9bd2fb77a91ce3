// Stand-in for the handler store's synchronisation utility: accepts exactly
// the one argument "refresh", records the call in its journal and ends with
// 0; anything else ends with 2 and a usage text.
#include "journal.h"

#include "kelto/external.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kUsageStatus = 2;
constexpr int kJournalStatus = 1;

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || std::strcmp(argv[1], kelto::external::kHooksyncRefresh) != 0) {
        fprintf(stderr, "usage: hooksync %s\n", kelto::external::kHooksyncRefresh);
        return kUsageStatus;
    }
    const std::vector<std::string> args(argv, argv + argc);
    if (std::optional<std::string> failure = kcp_standins::journal_append(kcp_standins::kHooksyncJournal, args)) {
        fprintf(stderr, "hooksync: %s\n", failure->c_str());
        return kJournalStatus;
    }
    return 0;
}
