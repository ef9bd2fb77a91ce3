/*
 * Splits a recipient at its first at sign, rejecting it, logged, when either part is not a single
 * path component.
 */
#include "chain.h"

#include "kelto/log.h"
#include "kelto/path_component.h"

#include <cstring>

namespace kcp_standins {

std::optional<ChainMailbox> chain_mailbox(const char *recipient)
{
    const char *at = std::strchr(recipient, '@');
    if (at == nullptr) {
        kelto_log(LOG_ERR, "Invalid recipient '%s': no at sign", recipient);
        return std::nullopt;
    }
    // Everything after the first at sign is the domain, so "a@b@c" gives local "a" and domain
    // "b@c", which the component check then judges.
    ChainMailbox mailbox{recipient, std::string(recipient, at), std::string(at + 1)};
    // Both parts become directories below the mailnames tree.
    for (const auto &[what, part] : {std::pair{"local part", &mailbox.local}, std::pair{"domain", &mailbox.domain}}) {
        if (const char *problem = kelto::path_component_problem(*part)) {
            kelto_log(LOG_ERR, "Invalid recipient '%s': the %s %s", recipient, what, problem);
            return std::nullopt;
        }
    }
    return mailbox;
}

}  // namespace kcp_standins
