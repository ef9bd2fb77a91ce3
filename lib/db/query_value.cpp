#include "kelto/db.h"
#include "kelto/db_params.h"
#include "kelto/error.h"
#include "db_internal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Copies a value into the process-wide value buffer, cut to fit.
const char *keep_value(const char *value, std::size_t length)
{
    static std::array<char, kDbValueBufferSize> buffer;
    const std::size_t kept = std::min(length, buffer.size() - 1);
    std::memcpy(buffer.data(), value, kept);
    buffer[kept] = '\0';
    return buffer.data();
}

// The first row's column as a value; the empty text when the result has no
// row, no such column or a NULL there.
const char *keep_first_value(MYSQL_RES *result, int column)
{
    if (result == nullptr || column < 0 || static_cast<unsigned>(column) >= mysql_num_fields(result)) {
        return keep_value("", 0);
    }
    MYSQL_ROW row = mysql_fetch_row(result);
    if (row == nullptr || row[column] == nullptr) {
        return keep_value("", 0);
    }
    return keep_value(row[column], mysql_fetch_lengths(result)[column]);
}

}  // namespace

const char *db_query_value(const char *query, MYSQL *conn, int column)
{
    kelto::GivenOrOwnConnection connection(conn);
    if (connection.get() == nullptr) {
        print_error(0, "Unable to connect to the mysql database\n");
        return nullptr;
    }
    if (mysql_query(connection.get(), query) != 0) {
        print_error(0, "Unable to query parameter by query %s: %s\n", query, mysql_error(connection.get()));
        return nullptr;
    }
    // A statement without a result set counts as one without rows.
    kelto::DbResult result(mysql_store_result(connection.get()));
    return keep_first_value(result.get(), column);
}

const char *db_query_first_value(const char *query, MYSQL *conn)
{
    return db_query_value(query, conn, 0);
}

const char *db_lookup_value(const char *key, const char *table, const char *key_column, const char *value_column,
                            MYSQL *conn)
{
    const std::string query =
        kelto::detail::format_statement("select %s from %s where %s='%s'", value_column, table, key_column, key);
    return db_query_first_value(query.c_str(), conn);
}

const char *misc_param_get(const char *name, MYSQL *conn)
{
    return db_lookup_value(name, "misc", "param", "val", conn);
}
