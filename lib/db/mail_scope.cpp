/*
 * Turns a command-line scope into the mail domains and mailboxes a run walks, looking up each
 * named domain and address with one keyed statement and filtering the rows again ignoring letter
 * case. mail_scope_domains builds the list, marking domains reached only through mailboxes with
 * only_mailboxes; mail_scope_mailboxes then returns that list or reads the domain's mailboxes.
 * mail_scope_holds tests one recipient against the scope without the database.
 */
#include "kelto/mail_scope.h"

#include "kelto/db_params.h"
#include "kelto/db_rows.h"
#include "kelto/log.h"
#include "kelto/path_component.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace kelto {

namespace {

// False for a NULL column, so a row without a name never matches.
bool same_name(const std::string &a, const char *b)
{
    return b != nullptr && strcasecmp(a.c_str(), b) == 0;
}

// local@domain split at the last "@"; nullopt when either part is empty.
std::optional<std::pair<std::string, std::string>> split_address(const std::string &address)
{
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size()) {
        return std::nullopt;
    }
    return std::make_pair(address.substr(0, at), address.substr(at + 1));
}

// The rows of sql; null after a logged report.
DbResult select_rows(MYSQL *conn, const std::string &sql, const char *what)
{
    DbResult rows = query_rows(conn, sql);
    if (!rows) {
        kelto_log(LOG_ERR, "Unable to query %s: %s", what, mysql_error(conn));
    }
    return rows;
}

// A mail domain named NAME in any letter case, or nothing. The unique key
// on the name serves the statement; its collation also takes names that
// differ in trailing blanks as equal, which the comparison here does not.
// *failed is set when the statement could not run.
std::optional<MailDomainRow> find_domain(MYSQL *conn, const std::string &name, bool *failed)
{
    // The name is escaped for this connection, so any text typed on the command line can go into
    // the quoted value.
    const std::string sql = format_statement(
        "SELECT d.id, d.name FROM domains d INNER JOIN DomainServices s ON d.id=s.dom_id WHERE s.type='mail' AND "
        "d.name='%s'",
        db_escape(conn, name).c_str());
    if (sql.empty()) {
        return std::nullopt;  // longer than any name the table holds
    }
    DbResult rows = select_rows(conn, sql, "domains");
    if (!rows) {
        *failed = true;
        return std::nullopt;
    }
    // The server may return a row whose name differs only in trailing blanks; the loop takes the
    // first row equal to name ignoring case, and none is a miss.
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        if (same_name(name, row[1])) {
            return MailDomainRow{column_text(row, 0), row[1], std::nullopt};
        }
    }
    return std::nullopt;
}

// The mailbox at address in a mail domain, with its domain, or nothing.
std::optional<std::pair<MailDomainRow, MailboxRow>> find_mailbox(MYSQL *conn, const std::string &address,
                                                                  bool *failed)
{
    std::optional<std::pair<std::string, std::string>> parts = split_address(address);
    // An address that does not split is a miss, not a failure: *failed stays unset and the caller
    // reports the address as unknown.
    if (!parts) {
        return std::nullopt;
    }
    const auto &[local, domain] = *parts;
    const std::string sql = format_statement(
        "SELECT d.id, d.name, m.id, m.mail_name, m.spamfilter FROM domains d INNER JOIN DomainServices s ON "
        "d.id=s.dom_id INNER JOIN mail m ON m.dom_id=d.id WHERE s.type='mail' AND d.name='%s' AND m.mail_name='%s'",
        db_escape(conn, domain).c_str(), db_escape(conn, local).c_str());
    if (sql.empty()) {
        return std::nullopt;
    }
    DbResult rows = select_rows(conn, sql, "mailboxes");
    if (!rows) {
        *failed = true;
        return std::nullopt;
    }
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        // Both the domain and the local part must match ignoring case; rows the collation matched
        // only through trailing blanks are passed over.
        if (same_name(domain, row[1]) && same_name(local, row[3])) {
            return std::make_pair(MailDomainRow{column_text(row, 0), row[1], std::nullopt},
                                  MailboxRow{column_text(row, 2), row[3], column_text(row, 4)});
        }
    }
    return std::nullopt;
}

std::optional<std::vector<MailDomainRow>> whole_server(MYSQL *conn)
{
    DbResult rows = select_rows(
        conn, "SELECT d.id, d.name FROM domains d LEFT JOIN DomainServices s ON d.id=s.dom_id WHERE s.type='mail'",
        "domains");
    if (!rows) {
        return std::nullopt;
    }
    std::vector<MailDomainRow> domains;
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        // A null name is the caller's to skip, with its report.
        domains.push_back({column_text(row, 0), column_text(row, 1), std::nullopt});
    }
    return domains;
}

MailDomainRow *domain_by_id(std::vector<MailDomainRow> &domains, const std::string &id)
{
    // Domains are told apart by database id, so two spellings of one name fold into one entry.
    auto found = std::find_if(domains.begin(), domains.end(), [&id](const MailDomainRow &d) { return d.id == id; });
    return found == domains.end() ? nullptr : &*found;
}

void add_mailbox(std::vector<MailDomainRow> &domains, MailDomainRow domain, MailboxRow mailbox)
{
    // A domain first seen through a mailbox gets an empty only_mailboxes list, which marks it as
    // walked only in part.
    MailDomainRow *known = domain_by_id(domains, domain.id);
    if (known == nullptr) {
        domain.only_mailboxes.emplace();
        domains.push_back(std::move(domain));
        known = &domains.back();
    }
    if (!known->only_mailboxes) {
        return;  // the whole domain is walked
    }
    std::vector<MailboxRow> &only = *known->only_mailboxes;
    // The same mailbox named twice, in any letter case, is kept once, by id.
    if (std::none_of(only.begin(), only.end(), [&mailbox](const MailboxRow &m) { return m.id == mailbox.id; })) {
        only.push_back(std::move(mailbox));
    }
}

}  // namespace

std::optional<std::vector<MailDomainRow>> mail_scope_domains(MYSQL *conn, const MailScope &scope)
{
    if (scope.whole_server()) {
        return whole_server(conn);
    }
    std::vector<MailDomainRow> domains;
    bool unknown = false;
    bool failed = false;
    // Domains are resolved before mailboxes, so a mailbox of a domain already named whole is
    // dropped by add_mailbox instead of narrowing it.
    for (const std::string &name : scope.domains) {
        std::optional<MailDomainRow> domain = find_domain(conn, name, &failed);
        if (!domain) {
            // failed stays set once any statement has failed, so from then on misses are no longer
            // logged; the run is refused either way.
            if (!failed) {
                kelto_log(LOG_ERR, "No mail domain %s in the panel database", name.c_str());
            }
            unknown = true;
            continue;
        }
        // A second spelling of a domain already listed keeps the first entry and its position; the
        // reset keeps it walked whole.
        if (MailDomainRow *known = domain_by_id(domains, domain->id)) {
            known->only_mailboxes.reset();
        } else {
            domains.push_back(std::move(*domain));
        }
    }
    for (const std::string &address : scope.mailboxes) {
        std::optional<std::pair<MailDomainRow, MailboxRow>> found = find_mailbox(conn, address, &failed);
        if (!found) {
            if (!failed) {
                kelto_log(LOG_ERR, "No mailbox %s in the panel database", address.c_str());
            }
            unknown = true;
            continue;
        }
        add_mailbox(domains, std::move(found->first), std::move(found->second));
    }
    // Every name is still tried after the first miss, so all unknown names are reported before the
    // run is refused.
    if (unknown || failed) {
        return std::nullopt;
    }
    return domains;
}

std::optional<std::vector<MailboxRow>> mail_scope_mailboxes(MYSQL *conn, const MailDomainRow &domain)
{
    if (domain.only_mailboxes) {
        return *domain.only_mailboxes;
    }
    const std::string sql = format_statement("SELECT id,mail_name,spamfilter FROM mail WHERE dom_id=%s", domain.id.c_str());
    if (sql.empty()) {
        kelto_log(LOG_ERR, "Unable to create query. Buffer too short");
        return std::nullopt;
    }
    DbResult rows = query_rows(conn, sql);
    if (!rows) {
        kelto_log(LOG_ERR, "Unable to query mailnames: %s", mysql_error(conn));
        return std::nullopt;
    }
    std::vector<MailboxRow> mailboxes;
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        // A null local part is the caller's to skip, with its report.
        mailboxes.push_back({column_text(row, 0), column_text(row, 1), column_text(row, 2)});
    }
    return mailboxes;
}

bool mail_scope_holds(const MailScope &scope, const std::string &recipient)
{
    // The whole server holds every recipient, even one that is not an address.
    if (scope.whole_server()) {
        return true;
    }
    std::optional<std::pair<std::string, std::string>> parts = split_address(recipient);
    if (!parts) {
        return false;
    }
    const auto in = [](const std::vector<std::string> &names, const std::string &name) {
        return std::any_of(names.begin(), names.end(),
                           [&name](const std::string &n) { return strcasecmp(n.c_str(), name.c_str()) == 0; });
    };
    return in(scope.domains, parts->second) || in(scope.mailboxes, recipient);
}

bool mail_name_usable(const char *what, const char *name, const char *domain)
{
    // A null name is reported as "is missing"; otherwise the path-component check runs first and
    // the line-value check only when it found nothing, so only the first problem is named.
    const char *problem = name == nullptr ? "is missing" : path_component_problem(name);
    if (problem == nullptr) {
        problem = line_value_problem(name);
    }
    if (problem == nullptr) {
        return true;
    }
    kelto_log(LOG_ERR, "Skipping %s '%s' of domain '%s': the name %s", what, name != nullptr ? name : "(null)",
              domain, problem);
    return false;
}

}  // namespace kelto
