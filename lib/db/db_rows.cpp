/*
 * Runs statements with stored results, and formats statement texts into a fixed buffer.
 */
#include "kelto/db_rows.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::size_t kStatementBufferSize = 4096;

}  // namespace

kelto::DbResult query_rows(MYSQL *conn, const std::string &sql)
{
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
        return nullptr;
    }
    return kelto::DbResult(mysql_store_result(conn));
}

std::string format_statement(const char *format, ...)
{
    char buffer[kStatementBufferSize];
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    // Negative is a formatting error; a len of 4096 or more means vsnprintf cut the text.
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof buffer) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(len));
}
