#include "kelto/exec.h"
#include "kelto/error.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

int last_status = 0;

}  // namespace

int fork_execv_wait(const char *path, char *const argv[])
{
    pid_t pid = fork();
    if (pid < 0) {
        print_error(1, "Unable to fork");
    }
    if (pid == 0) {
        execv(path, argv);
        _exit(255);  // no message: the caller judges the status
    }
    waitpid(pid, &last_status, 0);
    return last_status;
}

int fork_execv_wait_status()
{
    return last_status;
}
