/*
 * Restores the spam-filter setup of mail domains into the handler store. restore_spam_mail_config
 * applies the server-wide settings, then restore_domain opens one store batch per domain and calls
 * restore_mailbox for each mailbox, which applies its settings, strips old-filter lines from its
 * .qmail file and sets the spam handler of the mailbox and, through restore_aliases, of each
 * alias. restore_spam_hook marks each recipient seen in run.index, then sets the activity of the
 * handler found there or creates one and adds it. Failed settings and handlers are counted in
 * run.tally and the walk goes on; an unbuildable statement or path stops it.
 */
#include "mail_config.h"

#include "restore_run.h"
#include "spam_settings.h"
#include "kelto/conf.h"
#include "kelto/db_rows.h"
#include "kelto/handler_store.h"
#include "kelto/handlers.h"
#include "kelto/log.h"
#include "kelto/mail_scope.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Lines of a mailbox's .qmail file that delivered through the old filter.
constexpr char kOldFilterMark[] = "kcp-spamc";

// Removes every line that mentions the old filter from the mailbox's .qmail
// file; the file keeps its other lines, owner and mode. A missing file is
// reported by file_str and changes nothing.
int clean_qmail(const char *local, const char *domain, RestoreActions &actions)
{
    const std::string path = format_statement("%s/%s/%s/.qmail", conf_get(KELTO_MAILNAMES_D), domain, local);
    if (path.empty()) {
        // snprintf cuts the text to the buffer, so the log still shows how the over-long path
        // begins.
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
        // A skipped alias is not counted in walked and gets no handler.
        if (!kelto::mail_name_usable("alias", row[0], domain)) {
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

int restore_mailbox(MYSQL *conn, const kelto::MailboxRow &mailbox, const char *domain, RestoreRun &run)
{
    const char *local = mailbox.local.c_str();
    // Each alias later gets this same action, so its handler follows the mailbox's filter.
    const unsigned action = mailbox.filter_on() ? HANDLER_ACTIVATE : HANDLER_DEACTIVATE;
    if (!kelto::mail_name_usable("mailbox", local, domain)) {
        return 0;
    }

    // A failure is reported there; the pass goes on.
    if (apply_mailbox_spam_settings(local, domain, mailbox.spamfilter.c_str(), conn, run.actions) != 0) {
        ++run.tally.failures;
    }
    // clean_qmail fails only when the path cannot be built, and that stops the whole pass.
    if (clean_qmail(local, domain, run.actions) != 0) {
        return -1;
    }
    if (restore_spam_hook(local, domain, action, run) != 0) {
        kelto_log(LOG_ERR, "Unable to set spamassassin mail handler");
        return -1;
    }
    ++run.tally.mailboxes;
    if (!run.scope.whole_server()) {
        run.scoped_mailnames.push_back(mailbox.local + "@" + domain);
    }
    const int aliases = restore_aliases(conn, mailbox.id.c_str(), domain, action, run);
    if (aliases < 0) {
        return -1;
    }
    run.tally.aliases += static_cast<unsigned>(aliases);
    return 0;
}

int restore_domain(MYSQL *conn, const kelto::MailDomainRow &domain_row, RestoreRun &run)
{
    const char *domain = domain_row.name.c_str();
    if (!kelto::mail_name_usable("domain", domain, domain)) {
        return 0;
    }
    std::optional<std::vector<kelto::MailboxRow>> mailboxes = kelto::mail_scope_mailboxes(conn, domain_row);
    if (!mailboxes) {
        return -1;
    }
    // The snapshot gives per-domain counts for the progress line: with 10 mailboxes tallied before
    // and 13 after, it prints 3 mailboxes.
    const RestoreTally before = run.tally;
    // The chain is told of each finished domain, and never waits for the
    // whole run.
    std::unique_ptr<kelto::handlers::StoreBatch> batch = run.actions.open_batch();
    // The batch ends when the function returns, on the -1 path too, so mailboxes already changed
    // are still flushed.
    for (const kelto::MailboxRow &mailbox : *mailboxes) {
        if (restore_mailbox(conn, mailbox, domain, run) != 0) {
            return -1;
        }
    }
    // A domain counts only once every mailbox in it succeeded.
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
    // Marked seen before any lookup or change, so a recipient whose handler could not be set is
    // still kept from --prune.
    run.index.mark_seen(recipient);
    const bool activate = action == HANDLER_ACTIVATE;

    if (std::optional<std::string> name = run.index.find(recipient)) {
        const int active = run.actions.is_active(*name);
        // Unreadable activity counts as a change. With active 1 and HANDLER_DEACTIVATE, true !=
        // false gives a change; with active 0 and HANDLER_DEACTIVATE, false != false gives none.
        const bool changes = active < 0 || (active == 1) != activate;
        // set_activity is called even without a change; only changes are tallied.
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
        // Adding the new name lets a later call for the same recipient find it rather than create
        // a second handler.
        run.index.add(recipient, *created);
        ++run.tally.created;
    }
    // A handler that was made but whose final action failed counts both as created and as a
    // failure.
    if (!created || action_result != 0) {
        ++run.tally.failures;
    }
    return 0;  // a failed creation is reported by the registry; the pass goes on
}

int restore_spam_mail_config(MYSQL *conn, const std::vector<kelto::MailDomainRow> &domains, RestoreRun &run)
{
    // A failure is reported there; the pass goes on.
    if (apply_server_spam_settings(conn, run.actions) != 0) {
        ++run.tally.failures;
    }
    for (const kelto::MailDomainRow &domain : domains) {
        // The first failing domain ends the pass; domains already walked keep their changes.
        if (restore_domain(conn, domain, run) != 0) {
            return -1;
        }
    }
    return 0;
}
