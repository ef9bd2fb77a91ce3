/*
 * Returns 1 only when the Components table has exactly one row for package and its version is
 * non-null and does not begin with "not_installed"; every failure (connection, query, result, row
 * count) yields 0 without ending the process.
 */
#include "kelto/db.h"
#include "kelto/db_params.h"
#include "db_internal.h"

#include <cstring>

namespace {

constexpr char kNotInstalled[] = "not_installed";

}  // namespace

int component_installed_quiet(const char *package)
{
    kelto::DbConnection connection = db_connect_or_report();
    if (!connection) {
        return 0;
    }
    const std::string statement = kelto::detail::component_version_statement(connection.get(), package);
    if (mysql_query(connection.get(), statement.c_str()) != 0) {
        return 0;
    }
    kelto::DbResult result(mysql_store_result(connection.get()));
    if (!result || mysql_num_rows(result.get()) != 1) {
        return 0;
    }
    MYSQL_ROW row = mysql_fetch_row(result.get());
    // Any version that begins with the marker counts as not installed.
    const bool installed =
        row != nullptr && row[0] != nullptr && std::strncmp(row[0], kNotInstalled, std::strlen(kNotInstalled)) != 0;
    return installed ? 1 : 0;
}
