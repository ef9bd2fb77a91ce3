/*
 * Reads the walk from the database with a single connection. The code first reads the scope's
 * domains, then each usable domain's mailboxes, and keeps the local parts whose filter is on and
 * whose name is usable.
 */
#include "learn_walk.h"

#include "kelto/db.h"
#include "kelto/log.h"

std::optional<std::vector<DomainWalk>> read_walk(const kelto::MailScope &scope)
{
    kelto::DbConnection conn = db_connect_or_report();
    if (!conn) {
        kelto_log(LOG_ERR, "Unable to connect to the mysql database");
        return std::nullopt;
    }
    std::optional<std::vector<kelto::MailDomainRow>> domains = kelto::mail_scope_domains(conn.get(), scope);
    if (!domains) {
        return std::nullopt;
    }
    std::vector<DomainWalk> walk;
    for (const kelto::MailDomainRow &domain : *domains) {
        // An unusable domain is passed over before its mailboxes are queried.
        if (!kelto::mail_name_usable("domain", domain.name.c_str(), domain.name.c_str())) {
            continue;
        }
        std::optional<std::vector<kelto::MailboxRow>> mailboxes = kelto::mail_scope_mailboxes(conn.get(), domain);
        if (!mailboxes) {
            // One failed mailbox query discards the domains already read, and the whole walk
            // fails.
            return std::nullopt;
        }
        // A domain is kept even when none of its mailboxes qualifies; its list of local parts is
        // then empty.
        DomainWalk &entry = walk.emplace_back(DomainWalk{domain.name, {}});
        for (const kelto::MailboxRow &mailbox : *mailboxes) {
            if (mailbox.filter_on() &&
                kelto::mail_name_usable("mailbox", mailbox.local.c_str(), domain.name.c_str())) {
                entry.locals.push_back(mailbox.local);
            }
        }
    }
    return walk;
}

