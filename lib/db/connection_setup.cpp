#include "connect_steps.h"
#include "kelto/db.h"

#include <string>

namespace kelto::detail {
namespace {

constexpr char kForeignKeysOff[] = "set foreign_key_checks=0";
constexpr char kVersionQuery[] = "SHOW VARIABLES LIKE 'version'";
constexpr char kMysql41Query[] = "SELECT val FROM misc WHERE param='mysql41_compatible'";
constexpr char kNamesUtf8[] = "SET NAMES utf8";
constexpr char kNamesBinary[] = "SET NAMES binary";

// The server's version text (second column of the first row) into version.
// Returns null or the failing step's label.
const char *read_server_version(MYSQL *mysql, std::string &version)
{
    if (mysql_query(mysql, kVersionQuery) != 0) {
        return "query version";
    }
    DbResult result(mysql_store_result(mysql));
    if (!result) {
        return "store query result";
    }
    MYSQL_ROW row = mysql_fetch_row(result.get());
    if (row == nullptr) {
        return "fetch version row";
    }
    if (mysql_num_fields(result.get()) < 2 || row[1] == nullptr) {
        return "empty version result";
    }
    version = row[1];
    return nullptr;
}

// Reads the result of the mysql41_compatible query: the panel asks for utf8
// with any value but none, "" and "false". No result set counts as no row.
bool panel_wants_utf8(MYSQL *mysql)
{
    DbResult result(mysql_store_result(mysql));
    if (!result) {
        return false;
    }
    MYSQL_ROW row = mysql_fetch_row(result.get());
    return row != nullptr && row[0] != nullptr && row[0][0] != '\0' && std::strcmp(row[0], "false") != 0;
}

}  // namespace

const char *set_up_connection(MYSQL *mysql)
{
    // The panel's tools write related rows in whatever order suits them; a
    // server that refuses the switch still serves every read.
    (void)mysql_query(mysql, kForeignKeysOff);

    std::string version;
    if (const char *failed_step = read_server_version(mysql, version)) {
        return failed_step;
    }
    if (db_version_lacks_set_names(version.c_str())) {
        set_charset_mode(0);
        return nullptr;
    }

    if (mysql_query(mysql, kMysql41Query) != 0) {
        return "mysql41 compatible query";
    }
    const bool utf8 = panel_wants_utf8(mysql);
    // The mode follows the choice, also when the statement then fails.
    set_charset_mode(utf8 ? 1 : 0);
    if (mysql_query(mysql, utf8 ? kNamesUtf8 : kNamesBinary) != 0) {
        return "set names query";
    }
    return nullptr;
}

}  // namespace kelto::detail
