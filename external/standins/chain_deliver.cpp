#include "chain.h"

#include "kelto/exec.h"
#include "kelto/fixed_paths.h"
#include "kelto/log.h"
#include "mailbox_action.h"

#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace kcp_standins {

int chain_deliver(int message, const ChainMailbox &mailbox)
{
    if (!chain_rewind(message)) {
        return -1;
    }
    std::string maildir = mailbox_path(mailbox.domain, mailbox.local, kMaildirName);
    char *const argv[] = {const_cast<char *>(kelto::kDeliverquotaPath), maildir.data(), nullptr};
    // deliverquota's own complaints go to our standard error, with ours.
    const pid_t pid = fork_execv(message, -1, STDERR_FILENO, kelto::kDeliverquotaPath, argv);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            kelto_log(LOG_ERR, "Unable to wait for deliverquota: %s", strerror(errno));
            return -1;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return 0;
    }
    kelto_log(LOG_ERR, "deliverquota %s failed: %s %d", maildir.c_str(),
              WIFEXITED(status) ? "exit status" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return -1;
}

}  // namespace kcp_standins
