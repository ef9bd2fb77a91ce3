#include "prune.h"

#include "restore_run.h"
#include "spam_handler.h"
#include "kelto/handler_store.h"
#include "kelto/log.h"

#include <memory>

void prune_spam_handlers(RestoreRun &run)
{
    std::unique_ptr<kelto::handlers::StoreBatch> batch = run.actions.open_batch();
    for (const SpamHandlerIndex::Entry &entry : run.index.unseen()) {
        // "10-antispam-Ab12cd" contains "spam" but belongs to another
        // template: only the name's own template part decides.
        std::optional<kelto::handlers::HandlerNameParts> parts = handler_name_parse(entry.name.c_str());
        if (!parts || parts->template_name != spam_handler::kTemplate) {
            continue;
        }
        // A scoped run knows only its own domains and mailboxes: a handler
        // of any other recipient may well be in use.
        if (!kelto::mail_scope_holds(run.scope, entry.recipient)) {
            continue;
        }
        if (run.actions.remove_handler(entry.name, entry.recipient) != 0) {
            kelto_log(LOG_ERR, "Unable to remove spam handler %s of %s", entry.name.c_str(), entry.recipient.c_str());
            ++run.tally.failures;
            continue;
        }
        ++run.tally.pruned;
    }
}
