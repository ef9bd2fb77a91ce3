// Several processes change the store at once; the store has no lock, so
// new names must still be unique.
#include "store_fixture.h"

#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using kcptest::entries;
using kcptest::exists;
using kcptest::kHook;
using kcptest::kInfo;
using kcptest::kSpamProgram;

namespace {

constexpr int kProcesses = 4;
constexpr int kHandlersEach = 25;

class HandlerConcurrency : public kcptest::StoreTest {};

// Forks a child that waits until the parent closes the start pipe, creates
// its handlers and exits with the number of creations that failed.
pid_t start_creator(int process, const int start[2])
{
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    close(start[1]);
    char byte;
    (void)!read(start[0], &byte, 1);  // end of file: everyone starts now
    int failures = 0;
    for (int i = 0; i < kHandlersEach; ++i) {
        std::string target = "p";
        target += std::to_string(process) + "-" + std::to_string(i) + "@domain1";
        failures += handler_create("spam", "recipient", target.c_str(), kSpamProgram, "context", kHook, "10",
                                   HANDLER_ACTIVATE) != 0;
    }
    _exit(failures);  // no test framework teardown in the child
}

}  // namespace

TEST_F(HandlerConcurrency, ProcessesCreatingAtOnceGetDistinctNames)
{
    int start[2];
    ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
    pid_t children[kProcesses];
    for (int p = 0; p < kProcesses; ++p) {
        children[p] = start_creator(p, start);
        ASSERT_GT(children[p], 0);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // One complete, active record per creation, every name of one pattern.
    const std::vector<std::string> names = entries(kInfo);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kProcesses * kHandlersEach));
    std::set<std::string> targets;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.rfind("10-spam-", 0), 0u);
        std::string target = kcptest::read_file(record(name) + "/recipient");
        ASSERT_FALSE(target.empty());
        target.pop_back();
        targets.insert(target);
        EXPECT_TRUE(exists(marker(kHook, "recipient", target.c_str(), name)));
    }
    EXPECT_EQ(targets.size(), names.size());
}
