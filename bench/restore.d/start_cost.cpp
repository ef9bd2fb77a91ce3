// start-cost MODE COUNT PATH HEAP_MB: the cost of one child start from a
// process the size of a large restore. Fills HEAP_MB MiB of heap with small
// strings (as the restore's index and settings do), then starts PATH COUNT
// times, one after the other, each waited for:
//   runner  through the restore's runner (fork_execv_report: the spawn
//           core, output captured), as spam-restore starts hooksync
//   fork    fork, execv, waitpid from the same heap: how children were
//           started before the spawn core, for reference
// A bare loop without heap is restore.d/start_loop.cpp. Exits 0 when every
// run exited 0.
#include "kelto/exec_runners.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> fill_heap(unsigned long mebibytes)
{
    constexpr std::size_t kStringSize = 48;  // beyond the small-string buffer: one allocation each
    std::vector<std::string> strings;
    const std::size_t count = mebibytes * 1024 * 1024 / (kStringSize + 32);
    strings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        strings.emplace_back(kStringSize, static_cast<char>('a' + i % 26));
    }
    return strings;
}

bool fork_once(char *path)
{
    char *const argv[] = {path, nullptr};
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        execv(path, argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runner_once(char *path)
{
    char *const argv[] = {path, nullptr};
    return fork_execv_report(path, argv, 0) == 0;
}

unsigned long number(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        (void)fprintf(stderr, "start-cost: not a number: %s\n", text);
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "runner") != 0 && std::strcmp(argv[1], "fork") != 0)) {
        (void)fputs("usage: start-cost runner|fork COUNT PATH HEAP_MB\n", stderr);
        return 2;
    }
    const bool runner = std::strcmp(argv[1], "runner") == 0;
    const unsigned long count = number(argv[2]);
    const std::vector<std::string> heap = fill_heap(number(argv[4]));
    for (unsigned long n = 0; n < count; ++n) {
        if (!(runner ? runner_once(argv[3]) : fork_once(argv[3]))) {
            (void)fprintf(stderr, "start-cost: run %lu of %s failed\n", n + 1, argv[3]);
            return 1;
        }
    }
    // Read once more at the end, so that the heap is really there all along.
    volatile std::size_t kept = heap.size();
    (void)kept;
    return 0;
}
