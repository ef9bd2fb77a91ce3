// Running one SELECT of the programs that walk the panel database, and
// walking its rows.
#pragma once

#include "kelto/db.h"

#include <mysql.h>
#include <string>

// Runs sql on conn and stores its whole result. Null when either step
// failed; mysql_error(conn) then says why.
kelto::DbResult query_rows(MYSQL *conn, const std::string &sql);

// Column column of row as text; a NULL column is the empty text.
inline const char *column_text(MYSQL_ROW row, unsigned column)
{
    return row[column] != nullptr ? row[column] : "";
}

// The statement text for format and its arguments, or the empty string when
// it would need 4096 characters or more: statements are never cut.
std::string format_statement(const char *format, ...) __attribute__((format(printf, 1, 2)));
