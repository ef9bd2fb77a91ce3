/*
 * Writes one row of the misc settings table, replacing any row with the same param, on the
 * caller's connection or on one of its own.
 */
#include "kelto/db.h"
#include "kelto/db_params.h"
#include "kelto/error.h"

int misc_param_put(const char *name, const char *value, MYSQL *conn)
{
    kelto::GivenOrOwnConnection connection(conn);
    if (connection.get() == nullptr) {
        print_error(0, "Unable to connect to mysql database");
        return -1;
    }
    // Sized to fit: a value may be longer than any fixed buffer.
    const std::string statement =
        value != nullptr ? alloc_sprintf("replace into misc (param, val) values('%s', '%s')", name,
                                         db_escape(connection.get(), value).c_str())
                         : alloc_sprintf("replace into misc (param) values('%s')", name);
    // name goes in unescaped; only the value is escaped for the connection.
    if (mysql_query(connection.get(), statement.c_str()) != 0) {
        print_error(0, "Unable to put parameter %s into misc: %s", name, mysql_error(connection.get()));
        return -1;
    }
    return 0;
}
