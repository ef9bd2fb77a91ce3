#include "spam_settings.h"

#include "restore_actions.h"
#include "sievectl_commands.h"
#include "kelto/conf.h"
#include "kelto/db.h"
#include "kelto/db_params.h"
#include "kelto/db_rows.h"
#include "kelto/error.h"
#include "kelto/external.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace ext = kelto::external;

namespace {

constexpr char kSpamFilterPackage[] = "kcp-spamassassin";

// Whether the panel has the spam filter installed. The answer cannot change
// while one restore runs, and each check opens a connection of its own, so
// it is asked once per process instead of once per mailbox.
bool spam_filter_installed()
{
    static std::optional<bool> installed;
    if (!installed) {
        installed = is_component_installed(kSpamFilterPackage) != 0;
    }
    return *installed;
}

bool starts_with_true(const char *value)
{
    return value != nullptr && std::strncmp(value, "true", 4) == 0;
}

// "spamfilter_max_children" as a number: leading blanks allowed, trailing
// text ignored; the default when nothing parses or the number is too big.
unsigned max_children(MYSQL *conn)
{
    const char *value = misc_param_get("spamfilter_max_children", conn);
    if (value == nullptr) {
        return ext::kSievectlDefaultMaxChildren;
    }
    while (std::isspace(static_cast<unsigned char>(*value))) {
        ++value;
    }
    if (!std::isdigit(static_cast<unsigned char>(*value))) {
        return ext::kSievectlDefaultMaxChildren;
    }
    unsigned long long number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*value)); ++value) {
        number = number * 10 + static_cast<unsigned>(*value - '0');
        if (number > 0xFFFFFFFFULL) {
            return ext::kSievectlDefaultMaxChildren;
        }
    }
    return static_cast<unsigned>(number);
}

// One record's settings, as they are read.
struct SettingsRun {
    const char *mailname;
    MYSQL *conn;
    // The mailbox's "spamfilter" column when the caller has read it with
    // the mailbox's row; null: read it here.
    const char *mailbox_switch;
    SpamSettings settings;

    // Runs one statement about this record (sql empty: it did not fit its
    // buffer). Null after the report when it could not be built or run.
    kelto::DbResult select(const std::string &sql)
    {
        if (sql.empty()) {
            print_error(0, "Unable to get spamassassin settings for '%s': statement too long", mailname);
            return nullptr;
        }
        kelto::DbResult rows = query_rows(conn, sql);
        if (!rows) {
            print_error(0, "Unable to get spamassassin settings for '%s': %s", mailname, mysql_error(conn));
        }
        return rows;
    }
};

void read_server_switches(SettingsRun &run)
{
    if (starts_with_true(misc_param_get("spamfilter_enabled", run.conn))) {
        run.settings.server_configs = true;
        run.settings.user_configs = starts_with_true(misc_param_get("spamfilter_use_mailuser_prefs", run.conn));
    }
    run.settings.max_children = max_children(run.conn);
}

// The mailbox's switch, read by the unique key on (domain, local part);
// run.mailname is "local@domain", split at its last "@".
int read_mailbox_switch(SettingsRun &run)
{
    const std::string mailname = run.mailname;
    const std::size_t at = mailname.rfind('@');
    if (at == std::string::npos) {
        return 0;  // no mailbox has such a name: the filter stays off
    }
    kelto::DbResult rows = run.select(format_statement(
        "SELECT m.spamfilter FROM mail m, domains d WHERE m.dom_id = d.id AND d.name = '%s' AND "
        "m.mail_name = '%s'",
        db_escape(run.conn, mailname.substr(at + 1)).c_str(), db_escape(run.conn, mailname.substr(0, at)).c_str()));
    if (!rows) {
        return -1;
    }
    if (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        run.settings.filter_on = starts_with_true(row[0]);
    }
    return 0;
}

int read_required_score(SettingsRun &run, const std::string &record_id)
{
    kelto::DbResult rows = run.select(format_statement(
        "SELECT value FROM spamfilter_preferences WHERE spamfilter_id = %s AND "
        "preference = 'required_score' ORDER BY prefid",
        record_id.c_str()));
    if (!rows) {
        return -1;
    }
    if (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        const char *score = column_text(row, 0);
        if (score[0] == '\0') {
            print_error(0, "Empty required score for '%s' left out", run.mailname);
        } else {
            run.settings.score = score;
        }
    }
    return 0;
}

int read_subject_tag(SettingsRun &run, const std::string &record_id)
{
    kelto::DbResult rows = run.select(format_statement(
        "SELECT TRIM(TRIM(LEADING 'subject' FROM value)) FROM spamfilter_preferences WHERE "
        "spamfilter_id = %s AND preference = 'rewrite_header' AND value LIKE 'subject%%' ORDER BY prefid",
        record_id.c_str()));
    if (!rows) {
        return -1;
    }
    if (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        run.settings.subject_tag = column_text(row, 0);  // empty: subjects are left alone
    }
    return 0;
}

// The record's black and white list entries, in the panel's order.
int read_list_entries(SettingsRun &run, const std::string &record_id)
{
    kelto::DbResult rows = run.select(format_statement(
        "SELECT TRIM(TRAILING '_from' FROM preference), value FROM spamfilter_preferences WHERE "
        "spamfilter_id = %s AND preference IN ('blacklist_from', 'whitelist_from', "
        "'unblacklist_from', 'unwhitelist_from') ORDER BY prefid",
        record_id.c_str()));
    if (!rows) {
        return -1;
    }
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        const char *kind = column_text(row, 0);
        const char *value = column_text(row, 1);
        if (value[0] == '\0') {
            // An option without its value would swallow the next option.
            print_error(0, "Empty %s entry of '%s' left out", kind, run.mailname);
            continue;
        }
        char option[64];
        int len = snprintf(option, sizeof option, ext::kSievectlAddToListFormat, kind);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof option) {
            print_error(0, "Unknown list kind '%s' of '%s' left out", kind, run.mailname);
            continue;
        }
        run.settings.entries.push_back({option, value});
    }
    return 0;
}

int apply_record(SettingsRun &run, RestoreActions &actions)
{
    run.settings.mailname = run.mailname;
    run.settings.server_wide = std::strncmp(run.mailname, ext::kServerWideMailname, 3) == 0;

    const std::string escaped = db_escape(run.conn, run.mailname);
    kelto::DbResult records = run.select(format_statement(
        "SELECT id, IF(reject_spam = 'true', 'delete', 'save') FROM spamfilter WHERE username = '%s'",
        escaped.c_str()));
    if (!records) {
        return -1;
    }
    MYSQL_ROW record = mysql_fetch_row(records.get());
    if (record == nullptr) {
        return 0;  // no spam-filter record: nothing to apply
    }
    const std::string record_id = column_text(record, 0);
    run.settings.action = column_text(record, 1);
    records.reset();

    if (run.settings.server_wide) {
        read_server_switches(run);
    } else if (run.mailbox_switch != nullptr) {
        run.settings.filter_on = starts_with_true(run.mailbox_switch);
    } else if (read_mailbox_switch(run) != 0) {
        return -1;
    }
    if (read_required_score(run, record_id) != 0 || read_subject_tag(run, record_id) != 0 ||
        read_list_entries(run, record_id) != 0) {
        return -1;
    }
    return run_sievectl_commands(run.settings, [&actions](const char *const argv[]) { return actions.sievectl(argv); });
}

}  // namespace

namespace {

int apply_settings(const char *mailname, const char *mailbox_switch, MYSQL *conn, RestoreActions &actions)
{
    if (!spam_filter_installed()) {
        return 0;
    }

    const std::string sievectl = alloc_sprintf(ext::kSievectlInstalledFormat, conf_get(PRODUCT_ROOT_D));
    struct stat st {};
    if (stat(sievectl.c_str(), &st) != 0) {
        print_error(0, "kcp-spamassassin package is installed but '%s' does not exist", sievectl.c_str());
        return -1;
    }

    if (mailname == nullptr || mailname[0] == '\0') {
        print_error(0, "empty full mailname");
        return -1;
    }

    kelto::GivenOrOwnConnection connection(conn);
    if (connection.get() == nullptr) {
        print_error(0, "Unable to connect to mysql database\n");
        return -1;
    }

    SettingsRun run{mailname, connection.get(), mailbox_switch, {}};
    return apply_record(run, actions);
}

}  // namespace

int apply_spam_settings(const char *mailname, MYSQL *conn, RestoreActions &actions)
{
    return apply_settings(mailname, nullptr, conn, actions);
}

int apply_mailbox_spam_settings(const char *mailbox, const char *domain, const char *spamfilter, MYSQL *conn,
                                RestoreActions &actions)
{
    if (mailbox == nullptr || mailbox[0] == '\0' || domain == nullptr || domain[0] == '\0') {
        print_error(0, "empty mailname or maildomain");
        return -1;
    }
    const std::string mailname = format_statement("%s@%s", mailbox, domain);
    if (mailname.empty()) {
        print_error(0, "Mail name %s@%s is too long", mailbox, domain);
        return -1;
    }
    return apply_settings(mailname.c_str(), spamfilter != nullptr ? spamfilter : "", conn, actions);
}

int apply_server_spam_settings(MYSQL *conn, RestoreActions &actions)
{
    return apply_spam_settings(ext::kServerWideMailname, conn, actions);
}
