/*
 * Runs one delivery end to end: parse the recipient, find its active handlers and the mailbox's
 * action word, drop spam handlers when the filter is off, spool standard input, pass the one
 * message descriptor through each handler in order, then deliver what the last one passed. Every
 * failure on the way returns kQmailTryLater, so nothing is delivered and nothing bounces.
 */
#include "chain.h"

#include "kelto/external.h"
#include "kelto/handler_store.h"
#include "kelto/log.h"
#include "mailbox_action.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kcp_standins {

namespace {

// The handlers without the spam handlers, for a mailbox whose filter is off.
std::vector<std::string> without_spam_handlers(std::vector<std::string> handlers)
{
    // Names that handler_name_parse cannot take apart are kept.
    std::erase_if(handlers, [](const std::string &name) {
        std::optional<kelto::handlers::HandlerNameParts> parts = handler_name_parse(name.c_str());
        return parts && parts->template_name == kSpamHandlerTemplate;
    });
    return handlers;
}

}  // namespace

int chain_run(const char *recipient)
{
    std::optional<ChainMailbox> mailbox = chain_mailbox(recipient);
    if (!mailbox) {
        return kQmailTryLater;
    }
    std::optional<std::vector<std::string>> handlers = chain_active_handlers(mailbox->mailname, kChainHook);
    std::optional<std::string> action = mailbox_action_read(mailbox->domain, mailbox->local);
    if (!handlers || !action) {
        return kQmailTryLater;
    }
    if (mailbox_filter_off(mailbox->domain, mailbox->local)) {
        handlers = without_spam_handlers(std::move(*handlers));
    }
    if (setenv(kelto::external::kDeliveredToVariable, mailbox->mailname.c_str(), 1) != 0) {
        kelto_log(LOG_ERR, "Unable to set %s: %s", kelto::external::kDeliveredToVariable, strerror(errno));
        return kQmailTryLater;
    }
    kelto::UniqueFd message = chain_spool_stdin();
    if (!message.valid()) {
        return kQmailTryLater;
    }

    const ChainCall call{*action, &*mailbox};
    // Each passing handler replaces message with its output, so the next handler and chain_deliver
    // see the filtered message; a Stop ends the delivery as 99 with nothing stored.
    for (const std::string &name : *handlers) {
        switch (chain_run_handler(name, call, message)) {
        case ChainVerdict::Pass:
            continue;
        case ChainVerdict::Stop:
            return kQmailDeliveredStop;
        case ChainVerdict::Failure:
            return kQmailTryLater;
        }
    }
    return chain_deliver(message.get(), *mailbox) == 0 ? kQmailDeliveredStop : kQmailTryLater;
}

}  // namespace kcp_standins
