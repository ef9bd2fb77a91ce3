#include "spam_lists.h"

#include "restore_run.h"
#include "kelto/db_params.h"
#include "kelto/db_rows.h"
#include "kelto/external.h"
#include "kelto/log.h"

#include <array>

namespace ext = kelto::external;

namespace {

struct ListKind {
    const char *preference;
    const char *option;
};

// Black-list entries go first, then white-list entries.
constexpr std::array<ListKind, 2> kListKinds = {{
    {"blacklist_from", ext::kSievectlAddToBlacklist},
    {"whitelist_from", ext::kSievectlAddToWhitelist},
}};

// Sends one entry; false when it was left out or sievectl refused it.
bool send_entry(const ListKind &kind, const char *value, const char *username, RestoreActions &actions)
{
    if (value[0] == '\0' || username[0] == '\0') {
        // sievectl would read the next word as the missing value.
        kelto_log(LOG_ERR, "Skipping %s entry with an empty sender or mailbox: from: %s to: %s", kind.preference,
                  value, username);
        return true;
    }
    // The runner's own vector: the utility's full path first.
    const std::string program = sievectl_path();
    const char *const argv[] = {program.c_str(), kind.option, value, ext::kSievectlMailname, username, nullptr};
    if (actions.sievectl(argv) != 0) {
        kelto_log(LOG_ERR, "Unable to add record into spamassassin config: from: %s to: %s ", value, username);
        return false;
    }
    return true;
}

}  // namespace

namespace {

// Sends the entries sql selects; false when it could not run (reported).
bool send_entries(MYSQL *conn, const ListKind &kind, const std::string &sql, RestoreRun &run, bool *errors)
{
    if (sql.empty()) {
        kelto_log(LOG_ERR, "Unable to create query for Kelto database. Buffer too short");
        return false;
    }
    kelto::DbResult rows = query_rows(conn, sql);
    if (!rows) {
        kelto_log(LOG_ERR, "Unable to get record from Kelto database: %s", mysql_error(conn));
        return false;
    }
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        ++run.tally.list_entries;
        if (!send_entry(kind, column_text(row, 0), column_text(row, 1), run.actions)) {
            *errors = true;
            ++run.tally.failures;
        }
    }
    return true;
}

// The whole server's entries of kind: one statement.
bool send_server_entries(MYSQL *conn, const ListKind &kind, RestoreRun &run, bool *errors)
{
    const std::string sql = format_statement(
        "SELECT p.value, s.username FROM spamfilter s USE INDEX(username) INNER JOIN "
        "spamfilter_preferences p ON s.id = p.spamfilter_id WHERE s.preferences = 'true' AND "
        "p.preference = '%s' AND s.username != '*@*'",
        kind.preference);
    return send_entries(conn, kind, sql, run, errors);
}

// The entries of kind of the mailboxes a scoped run walked: one statement
// per mailbox, served by the key on the record's user name.
bool send_scoped_entries(MYSQL *conn, const ListKind &kind, RestoreRun &run, bool *errors)
{
    for (const std::string &mailname : run.scoped_mailnames) {
        const std::string sql = format_statement(
            "SELECT p.value, s.username FROM spamfilter s USE INDEX(username) INNER JOIN "
            "spamfilter_preferences p ON s.id = p.spamfilter_id WHERE s.preferences = 'true' AND "
            "p.preference = '%s' AND s.username = '%s'",
            kind.preference, db_escape(conn, mailname).c_str());
        if (!send_entries(conn, kind, sql, run, errors)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int restore_spam_lists(MYSQL *conn, RestoreRun &run)
{
    bool errors = false;
    for (const ListKind &kind : kListKinds) {
        const bool sent = run.scope.whole_server() ? send_server_entries(conn, kind, run, &errors)
                                                   : send_scoped_entries(conn, kind, run, &errors);
        if (!sent) {
            return -1;
        }
    }
    if (errors) {
        kelto_log(LOG_ERR, "Some errors occured while update spamassassin configuration");
    }
    return 0;
}
