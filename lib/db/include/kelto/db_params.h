// Small operations on the panel database: value lookups, the settings
// tables `misc`, `dom_param` and `Parameters`, the installed versions of
// panel packages in `Components`, and escaping for SQL.
//
// Every `MYSQL *conn` may be nullptr: the operation then opens a connection
// of its own (db_connect_or_report) and closes it before returning. A given
// connection is used and left open. Failures are reported through
// print_error; only the component version lookup ends the process.
//
// Statements are formatted into 4096 bytes and a longer one is cut (only
// misc_param_put sizes its statement to fit); unless said otherwise the
// texts are put into them as given, unescaped, so they must come from the
// program, not from outside.
#pragma once

#include <cstddef>
#include <mysql.h>
#include <string>
#include <string_view>

// The value buffer of the lookups: one process-wide buffer of this many
// bytes (at most 4095 characters of value and the terminator).
inline constexpr std::size_t kDbValueBufferSize = 4096;

// Runs query and returns the text of column `column` (from 0) of its first
// row. The pointer points into the process-wide value buffer, which the next
// lookup overwrites: compare or copy the value before the next lookup.
// No row, a null column, a column the result does not have, or a statement
// without a result set: the empty text. Failure: nullptr, after
// "Unable to query parameter by query %s: %s\n" (query, server error) or,
// when no connection could be opened, "Unable to connect to the mysql
// database\n".
const char *db_query_value(const char *query, MYSQL *conn, int column);

// db_query_value with column 0.
const char *db_query_first_value(const char *query, MYSQL *conn);

// The first value of "select <value_column> from <table> where
// <key_column>='<key>'".
const char *db_lookup_value(const char *key, const char *table, const char *key_column,
                            const char *value_column, MYSQL *conn);

// `val` of the `misc` row whose `param` is name; the empty text when there
// is no such row.
const char *misc_param_get(const char *name, MYSQL *conn);

// The writers and deleters return 0 on success and -1 on failure. Failures:
// "Unable to delete parameter %s from <table>: %s" or "Unable to put
// parameter %s into misc: %s" (name, server error); no connection:
// "Unable to connect to mysql database\n" (deleters) or "Unable to connect
// to mysql database" (misc_param_put).
int misc_param_delete(const char *name, MYSQL *conn);
int dom_param_delete(const char *dom_id, const char *name, MYSQL *conn);
// value nullptr deletes every value of the parameter; a value is escaped.
int parameters_delete(const char *id, const char *name, const char *value, MYSQL *conn);
// Replaces the `misc` row of name. value (escaped) nullptr leaves `val` to
// the column's default.
int misc_param_put(const char *name, const char *value, MYSQL *conn);

// The `Components.version` of package, looked up on a connection of its own
// with the name escaped. Ends the process with status 1 (print_error) when
// it cannot connect, the statement fails, the package has no row or more
// than one, or its version is NULL.
std::string get_component_version(const char *package);

// 0 when get_component_version gives exactly "not_installed", else 1 (an
// empty version counts as installed). Ends the process like
// get_component_version.
int is_component_installed(const char *package);

// 1 when package has exactly one `Components` row and its version is not
// NULL and does not begin with "not_installed"; 0 for everything else,
// including a failed connection (reported by db_connect_or_report) or a
// failed statement. Never ends the process.
int component_installed_quiet(const char *package);

// text escaped for a quoted SQL string by the client library's rules for
// conn's character set (quotes, backslashes, NUL, line breaks, ^Z). conn
// must be an open connection. The result is never longer than twice the
// input. Ends the process with status 1 ("alloc(%d)") when memory runs out.
std::string db_escape(MYSQL *conn, std::string_view text);
