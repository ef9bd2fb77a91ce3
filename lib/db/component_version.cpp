/*
 * Looks up package's version in the Components table. Each failure (no connection, failed query or
 * result, zero or several rows, no row fetched, NULL version) goes through fail, which prints with
 * vprint_error at status 1 and ends the process, so get_component_version returns only a version
 * from exactly one row. is_component_installed compares that whole version with "not_installed",
 * unlike the prefix test of component_installed_quiet.
 */
#include "kelto/db.h"
#include "kelto/db_params.h"
#include "kelto/error.h"
#include "db_internal.h"

#include <cstdarg>
#include <cstdlib>

namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprint_error(1, format, ap);
    va_end(ap);
    std::exit(1);  // not reached: print_error ends the process
}

}  // namespace

std::string get_component_version(const char *package)
{
    kelto::DbConnection connection = db_connect_or_report();
    if (!connection) {
        fail("Unable to connect to the Kelto database");
    }
    MYSQL *mysql = connection.get();
    const std::string statement = kelto::detail::component_version_statement(mysql, package);
    if (mysql_query(mysql, statement.c_str()) != 0) {
        fail("Error during mysql_query: %s", mysql_error(mysql));
    }
    kelto::DbResult result(mysql_store_result(mysql));
    if (!result) {
        fail("Error during mysql_store_result: %s", mysql_error(mysql));
    }
    const my_ulonglong rows = mysql_num_rows(result.get());
    if (rows > 1) {
        fail("Duplicate record in Components table for package %s", package);
    }
    if (rows == 0) {
        fail("Package '%s' is not found in Components table", package);
    }
    MYSQL_ROW row = mysql_fetch_row(result.get());
    if (row == nullptr) {
        fail("Error during mysql_fetch_row: %s", mysql_error(mysql));
    }
    if (row[0] == nullptr) {
        fail("NULL version for package '%s' in database", package);
    }
    // The length from mysql_fetch_lengths keeps a version that holds a zero byte whole instead of
    // cutting it there.
    return std::string(row[0], mysql_fetch_lengths(result.get())[0]);
}

int is_component_installed(const char *package)
{
    return get_component_version(package) == "not_installed" ? 0 : 1;
}
