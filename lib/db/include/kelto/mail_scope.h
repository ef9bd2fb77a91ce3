// Which mail domains and mailboxes of the panel database a run walks: the
// whole server, or only the domains and mailboxes an administrator named
// with --domain NAME and --mailbox ADDRESS. spam-restore and spam-learn
// walk the panel the same way and refuse the same unknown names.
//
// Names are matched exactly but ignoring letter case, as the handler
// registry matches recipients; "_" and "%" are characters like any other.
// Every statement of a scoped run is served by a unique key, so its cost
// follows the scope, not the server.
#pragma once

#include <mysql.h>
#include <optional>
#include <string>
#include <vector>

namespace kelto {

// What the command line named. Both lists empty: the whole server.
struct MailScope {
    std::vector<std::string> domains;    // --domain NAME, as given
    std::vector<std::string> mailboxes;  // --mailbox ADDRESS (local@domain), as given

    bool whole_server() const { return domains.empty() && mailboxes.empty(); }
};

// A mailbox row, spelled as in the database: its id, its local part and
// its "spamfilter" column (empty for NULL).
struct MailboxRow {
    std::string id;
    std::string local;
    std::string spamfilter;

    // The mail pass's reading: the filter is on when the column reads "true".
    bool filter_on() const { return spamfilter == "true"; }
};

// A domain with mail service, spelled as in the database. only_mailboxes
// is set when the scope names single mailboxes of the domain and not the
// domain itself: then the run walks just those.
struct MailDomainRow {
    std::string id;
    std::string name;
    std::optional<std::vector<MailboxRow>> only_mailboxes;
};

// The mail domains the run walks, in the database's order for the whole
// server and in the order first named for a scope (a domain named by
// --domain and by --mailbox is walked whole, once). nullopt after a
// report on standard error (and the log) when a name of the scope is no
// mail domain or mailbox of the database ("No mail domain NAME in the
// panel database", "No mailbox ADDRESS in the panel database": every
// unknown name is reported, then the whole run is refused) or a statement
// failed.
std::optional<std::vector<MailDomainRow>> mail_scope_domains(MYSQL *conn, const MailScope &scope);

// The mailboxes of domain the run walks: only_mailboxes when set, else
// every mailbox of the domain, in the database's order. nullopt after a
// logged report when the statement failed.
std::optional<std::vector<MailboxRow>> mail_scope_mailboxes(MYSQL *conn, const MailDomainRow &domain);

// Whether recipient (local@domain, any letter case) lies in the scope: its
// domain is named by --domain, or it is an address named by --mailbox.
// The whole server holds every recipient.
bool mail_scope_holds(const MailScope &scope, const std::string &recipient);

// Whether name, a domain, mailbox or alias name read from the database,
// can be used: it becomes a directory name under the mailnames tree and
// part of a handler's target, which must read back as it was written.
// When not, logs "Skipping WHAT 'NAME' of domain 'DOMAIN': the name ..."
// and returns false; the run goes on without it.
bool mail_name_usable(const char *what, const char *name, const char *domain);

}  // namespace kelto
