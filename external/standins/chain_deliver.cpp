/*
 * Stores the finished message with deliverquota: the message file becomes the child's standard
 * input, its standard output goes to /dev/null, and only an exit with status 0 counts as stored.
 */
#include "chain.h"

#include "kelto/fixed_paths.h"
#include "kelto/spawn.h"
#include "kelto/log.h"
#include "mailbox_action.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kcp_standins {

int chain_deliver(int message, const ChainMailbox &mailbox)
{
    // deliverquota reads from the descriptor's current offset, so the message is read from byte 0
    // whatever was done with it before.
    if (!chain_rewind(message)) {
        return -1;
    }
    std::string maildir = mailbox_path(mailbox.domain, mailbox.local, kMaildirName);
    char *const argv[] = {const_cast<char *>(kelto::kDeliverquotaPath), maildir.data(), nullptr};
    // deliverquota's own complaints go to our standard error, with ours.
    kelto::SpawnPlan plan;
    plan.path = kelto::kDeliverquotaPath;
    plan.argv = argv;
    plan.slots = {kelto::ChildSlot::from(message), kelto::ChildSlot::dev_null(), kelto::ChildSlot::inherit()};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        kelto_log(LOG_ERR, "Unable to start deliverquota: %s", strerror(started.error));
        return -1;
    }
    const kelto::ChildEnd end = started.child->wait();
    // A stop by a signal is as much a failure as a kill; a failed wait leaves the switch and is
    // logged with its own errno.
    switch (end.kind) {
    case kelto::ChildEnd::Kind::Exited:
        if (end.code == 0) {
            return 0;
        }
        kelto_log(LOG_ERR, "deliverquota %s failed: exit status %d", maildir.c_str(), end.code);
        return -1;
    case kelto::ChildEnd::Kind::Signaled:
    case kelto::ChildEnd::Kind::Stopped:
        kelto_log(LOG_ERR, "deliverquota %s failed: signal %d", maildir.c_str(), end.signal);
        return -1;
    case kelto::ChildEnd::Kind::WaitFailed:
        break;
    }
    kelto_log(LOG_ERR, "Unable to wait for deliverquota: %s", strerror(end.error));
    return -1;
}

}  // namespace kcp_standins
