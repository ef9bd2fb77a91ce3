#include "mail_config.h"

#include "kelto/db_rows.h"
#include "restore_run.h"
#include "spam_settings.h"
#include "kelto/conf.h"
#include "kelto/handler_store.h"
#include "kelto/handlers.h"
#include "kelto/log.h"
#include "kelto/path_component.h"

#include <cstring>
#include <string>

namespace {

// Lines of a mailbox's .qmail file that delivered through the old filter.
constexpr char kOldFilterMark[] = "kcp-spamc";

// Whether name can be used for a mailbox, alias or domain: it becomes a
// directory name under the mailnames tree and part of a handler's target,
// which must read back from the registry as it was written.
bool usable_name(const char *what, const char *name, const char *domain)
{
    const char *problem = name == nullptr ? "is missing" : kelto::path_component_problem(name);
    if (problem == nullptr) {
        problem = handler_value_problem(name);
    }
    if (problem == nullptr) {
        return true;
    }
    kelto_log(LOG_ERR, "Skipping %s '%s' of domain '%s': the name %s", what, name != nullptr ? name : "(null)",
              domain, problem);
    return false;
}

// Removes every line that mentions the old filter from the mailbox's .qmail
// file; the file keeps its other lines, owner and mode. A missing file is
// reported by file_str and changes nothing.
int clean_qmail(const char *local, const char *domain, RestoreActions &actions)
{
    const std::string path = format_statement("%s/%s/%s/.qmail", conf_get(KELTO_MAILNAMES_D), domain, local);
    if (path.empty()) {
        char cut[4096];
        snprintf(cut, sizeof cut, "%s/%s/%s/.qmail", conf_get(KELTO_MAILNAMES_D), domain, local);
        kelto_log(LOG_ERR, "Unable to get path for spam settings for mailbox: %s@%s. Path too long: %s.", local,
                  domain, cut);
        return -1;
    }
    actions.remove_lines(path, kOldFilterMark);
    return 0;
}

// The number of aliases walked, or -1.
int restore_aliases(MYSQL *conn, const char *mailbox_id, const char *domain, unsigned action, RestoreRun &run)
{
    const std::string sql = format_statement("SELECT alias FROM mail_aliases WHERE mn_id=%s", mailbox_id);
    if (sql.empty()) {
        kelto_log(LOG_ERR, "Unable to create query. Buffer too short");
        return -1;
    }
    kelto::DbResult aliases = query_rows(conn, sql);
    if (!aliases) {
        kelto_log(LOG_ERR, "Unable to query mailnames: %s", mysql_error(conn));
        return -1;
    }
    int walked = 0;
    while (MYSQL_ROW row = mysql_fetch_row(aliases.get())) {
        if (!usable_name("alias", row[0], domain)) {
            continue;
        }
        if (restore_spam_hook(row[0], domain, action, run) != 0) {
            kelto_log(LOG_ERR, "Unable to set spamassassin mail handler");
            return -1;
        }
        ++walked;
    }
    return walked;
}

int restore_mailbox(MYSQL *conn, MYSQL_ROW mailbox, const char *domain, RestoreRun &run)
{
    const char *id = column_text(mailbox, 0);
    const char *local = mailbox[1];
    const unsigned action =
        mailbox[2] != nullptr && std::strcmp(mailbox[2], "true") == 0 ? HANDLER_ACTIVATE : HANDLER_DEACTIVATE;
    if (!usable_name("mailbox", local, domain)) {
        return 0;
    }

    // A failure is reported there; the pass goes on.
    if (apply_mailbox_spam_settings(local, domain, conn, run.actions) != 0) {
        ++run.tally.failures;
    }
    if (clean_qmail(local, domain, run.actions) != 0) {
        return -1;
    }
    if (restore_spam_hook(local, domain, action, run) != 0) {
        kelto_log(LOG_ERR, "Unable to set spamassassin mail handler");
        return -1;
    }
    ++run.tally.mailboxes;
    const int aliases = restore_aliases(conn, id, domain, action, run);
    if (aliases < 0) {
        return -1;
    }
    run.tally.aliases += static_cast<unsigned>(aliases);
    return 0;
}

int restore_domain(MYSQL *conn, MYSQL_ROW domain_row, RestoreRun &run)
{
    const char *domain = domain_row[1];
    if (!usable_name("domain", domain, domain != nullptr ? domain : "(null)")) {
        return 0;
    }
    const std::string sql =
        format_statement("SELECT id,mail_name,spamfilter FROM mail WHERE dom_id=%s", column_text(domain_row, 0));
    if (sql.empty()) {
        kelto_log(LOG_ERR, "Unable to create query. Buffer too short");
        return -1;
    }
    kelto::DbResult mailboxes = query_rows(conn, sql);
    if (!mailboxes) {
        kelto_log(LOG_ERR, "Unable to query mailnames: %s", mysql_error(conn));
        return -1;
    }
    const RestoreTally before = run.tally;
    while (MYSQL_ROW mailbox = mysql_fetch_row(mailboxes.get())) {
        if (restore_mailbox(conn, mailbox, domain, run) != 0) {
            return -1;
        }
    }
    ++run.tally.domains;
    if (run.progress != nullptr) {
        // A lost progress line changes nothing of the restore.
        (void)fprintf(run.progress, "domain %s: %u mailboxes, %u aliases\n", domain,
                      run.tally.mailboxes - before.mailboxes, run.tally.aliases - before.aliases);
    }
    return 0;
}

}  // namespace

int restore_spam_hook(const char *local, const char *domain, unsigned action, RestoreRun &run)
{
    const std::string recipient = format_statement("%s@%s", local, domain);
    if (recipient.empty()) {
        kelto_log(LOG_ERR, "Unable to compose mail alias. Buffer too short");
        return -1;
    }
    run.index.mark_seen(recipient);
    const bool activate = action == HANDLER_ACTIVATE;

    if (std::optional<std::string> name = run.index.find(recipient)) {
        const int active = run.actions.is_active(*name);
        const bool changes = active < 0 || (active == 1) != activate;
        if (run.actions.set_activity(*name, recipient, action, changes) != 0) {
            kelto_log(LOG_WARNING, "Unable to change activity for spam handler: %s", name->c_str());
            ++run.tally.failures;
        } else if (changes) {
            ++(activate ? run.tally.activated : run.tally.deactivated);
        }
        return 0;
    }

    int action_result = 0;
    std::optional<std::string> created = run.actions.create_handler(recipient, action, &action_result);
    if (created) {
        run.index.add(recipient, *created);
        ++run.tally.created;
    }
    if (!created || action_result != 0) {
        ++run.tally.failures;
    }
    return 0;  // a failed creation is reported by the registry; the pass goes on
}

int restore_spam_mail_config(MYSQL *conn, RestoreRun &run)
{
    // A failure is reported there; the pass goes on.
    if (apply_server_spam_settings(conn, run.actions) != 0) {
        ++run.tally.failures;
    }

    const std::string sql =
        "SELECT d.id, d.name FROM domains d LEFT JOIN DomainServices s ON d.id=s.dom_id WHERE s.type='mail'";
    kelto::DbResult domains = query_rows(conn, sql);
    if (!domains) {
        kelto_log(LOG_ERR, "Unable to query domains: %s", mysql_error(conn));
        return -1;
    }
    while (MYSQL_ROW domain = mysql_fetch_row(domains.get())) {
        if (restore_domain(conn, domain, run) != 0) {
            return -1;
        }
    }
    return 0;
}
