#include "spam_settings.h"

#include "arg_list.h"
#include "db_rows.h"
#include "restore_actions.h"
#include "kelto/conf.h"
#include "kelto/db.h"
#include "kelto/db_params.h"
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

// The state of one record's command lines.
struct SettingsRun {
    const char *mailname;
    MYSQL *conn;
    RestoreActions &actions;
    arg_list list;
    arg_list::mark base{};

    int run_sievectl() const { return actions.sievectl(list.slots()); }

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

void add_server_switches(SettingsRun &run)
{
    arg_list_add(run.list, ext::kSievectlStart);
    if (starts_with_true(misc_param_get("spamfilter_enabled", run.conn))) {
        arg_list_add(run.list, ext::kSievectlEnableServerConfigs);
        if (starts_with_true(misc_param_get("spamfilter_use_mailuser_prefs", run.conn))) {
            arg_list_add(run.list, ext::kSievectlEnableUserConfigs);
        }
    }
    arg_list_add_pair(run.list, ext::kSievectlMaxChildren, std::to_string(max_children(run.conn)));
}

int add_mailbox_switch(SettingsRun &run, const std::string &escaped, const std::string &action)
{
    kelto::DbResult rows = run.select(format_statement(
        "SELECT spamfilter FROM mail m, domains d WHERE m.dom_id = d.id AND "
        "CONCAT(m.mail_name, '@', d.name) = '%s'",
        escaped.c_str()));
    if (!rows) {
        return -1;
    }
    if (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        if (starts_with_true(row[0])) {
            arg_list_add(run.list, ext::kSievectlEnableMailname);
            arg_list_add_pair(run.list, ext::kSievectlAction, action);
        } else {
            arg_list_add(run.list, ext::kSievectlDisableMailname);
        }
    }
    return 0;
}

int add_required_score(SettingsRun &run, const std::string &record_id)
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
            arg_list_add_pair(run.list, ext::kSievectlSensitivity, score);
        }
    }
    return 0;
}

int add_subject_tag(SettingsRun &run, const std::string &record_id)
{
    kelto::DbResult rows = run.select(format_statement(
        "SELECT TRIM(TRIM(LEADING 'subject' FROM value)) FROM spamfilter_preferences WHERE "
        "spamfilter_id = %s AND preference = 'rewrite_header' AND value LIKE 'subject%%' ORDER BY prefid",
        record_id.c_str()));
    if (!rows) {
        return -1;
    }
    if (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        const char *tag = column_text(row, 0);
        if (tag[0] != '\0') {
            arg_list_add_pair(run.list, ext::kSievectlModifyHeader, tag);
        } else {
            arg_list_add(run.list, ext::kSievectlNotModifyHeader);
        }
    }
    return 0;
}

// The record's black and white list entries. When the command line is
// full, what is there runs and the rest continues on a new command line
// that starts again from the base.
int add_list_entries(SettingsRun &run, const std::string &record_id)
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
        if (arg_list_add_pair(run.list, option, value)) {
            continue;
        }
        if (run.run_sievectl() != 0) {
            return -1;
        }
        arg_list_reset(run.list, run.base);
        if (!arg_list_add_pair(run.list, option, value)) {
            print_error(0, "List entry '%s' of '%s' does not fit a command line; left out", value, run.mailname);
        }
    }
    return 0;
}

int apply_record(SettingsRun &run)
{
    const bool server_wide = std::strncmp(run.mailname, ext::kServerWideMailname, 3) == 0;

    arg_list_init(run.list);
    arg_list_add(run.list, ext::kSievectlName);
    if (!server_wide) {
        arg_list_add_pair(run.list, ext::kSievectlMailname, run.mailname);
    }
    run.base = run.list.here();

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
    const std::string action = column_text(record, 1);
    records.reset();

    if (server_wide) {
        add_server_switches(run);
    } else if (add_mailbox_switch(run, escaped, action) != 0) {
        return -1;
    }
    if (add_required_score(run, record_id) != 0 || add_subject_tag(run, record_id) != 0 ||
        add_list_entries(run, record_id) != 0) {
        return -1;
    }
    return run.run_sievectl() == 0 ? 0 : -1;
}

}  // namespace

int apply_spam_settings(const char *mailname, MYSQL *conn, RestoreActions &actions)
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

    SettingsRun run{mailname, connection.get(), actions, {}, {}};
    return apply_record(run);
}

int apply_mailbox_spam_settings(const char *mailbox, const char *domain, MYSQL *conn, RestoreActions &actions)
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
    return apply_spam_settings(mailname.c_str(), conn, actions);
}

int apply_server_spam_settings(MYSQL *conn, RestoreActions &actions)
{
    return apply_spam_settings(ext::kServerWideMailname, conn, actions);
}
