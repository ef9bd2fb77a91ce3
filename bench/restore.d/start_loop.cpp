// start-loop COUNT PATH [COUNT PATH]...: starts each PATH COUNT times, one
// after the other, each run waited for before the next starts: posix_spawn
// with argv {PATH, NULL}, waitpid. The floor of the restore benchmark: the
// child runs the restore cannot avoid, made by the smallest loop that makes
// them, started the way the restore's runner starts a child (posix_spawn,
// waitpid) but without capturing their output. Exits 0 when every run
// exited 0, 1 otherwise (and says which).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

bool run_once(char *path)
{
    char *const argv[] = {path, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        (void)fprintf(stderr, "start-loop: posix_spawn %s: %s\n", path, strerror(rc));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            (void)fprintf(stderr, "start-loop: waitpid: %s\n", strerror(errno));
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        (void)fprintf(stderr, "start-loop: %s ended with status %d\n", path, status);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc % 2 != 1) {
        (void)fputs("usage: start-loop COUNT PATH [COUNT PATH]...\n", stderr);
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        char *end = nullptr;
        errno = 0;
        const unsigned long count = std::strtoul(argv[i], &end, 10);
        if (errno != 0 || end == argv[i] || *end != '\0') {
            (void)fprintf(stderr, "start-loop: not a count: %s\n", argv[i]);
            return 2;
        }
        for (unsigned long n = 0; n < count; ++n) {
            if (!run_once(argv[i + 1])) {
                return 1;
            }
        }
    }
    return 0;
}
