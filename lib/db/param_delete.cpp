/*
 * Deletes parameter rows from misc, dom_param and Parameters, each on the caller's connection or
 * on one opened for the call, with the same reports and return codes.
 */
#include "kelto/db.h"
#include "kelto/db_params.h"
#include "kelto/error.h"
#include "db_internal.h"

namespace {

// This text ends in a line feed, unlike the one in misc_param_put.
int report_no_connection()
{
    print_error(0, "Unable to connect to mysql database\n");
    return -1;
}

int run_delete(MYSQL *conn, const std::string &statement, const char *name, const char *table)
{
    // A delete that matches no row still succeeds, so it returns 0.
    if (mysql_real_query(conn, statement.data(), statement.size()) != 0) {
        print_error(0, "Unable to delete parameter %s from %s: %s", name, table, mysql_error(conn));
        return -1;
    }
    return 0;
}

}  // namespace

int misc_param_delete(const char *name, MYSQL *conn)
{
    kelto::GivenOrOwnConnection connection(conn);
    if (connection.get() == nullptr) {
        return report_no_connection();
    }
    // The temporary statement string lives until run_delete returns.
    return run_delete(connection.get(), kelto::detail::format_statement("delete from misc where param='%s'", name),
                      name, "misc");
}

int dom_param_delete(const char *dom_id, const char *name, MYSQL *conn)
{
    kelto::GivenOrOwnConnection connection(conn);
    if (connection.get() == nullptr) {
        return report_no_connection();
    }
    return run_delete(connection.get(),
                      kelto::detail::format_statement("delete from dom_param where dom_id='%s' and param='%s'", dom_id,
                                                      name),
                      name, "dom_param");
}

int parameters_delete(const char *id, const char *name, const char *value, MYSQL *conn)
{
    kelto::GivenOrOwnConnection connection(conn);
    if (connection.get() == nullptr) {
        return report_no_connection();
    }
    // Only the value is escaped; id and name go in as given. Without a value, every row of the
    // parameter for that id is deleted.
    const std::string statement =
        value != nullptr
            ? kelto::detail::format_statement("delete from Parameters where id='%s' and parameter='%s' and value='%s'",
                                              id, name, db_escape(connection.get(), value).c_str())
            : kelto::detail::format_statement("delete from Parameters where id='%s' and parameter='%s'", id, name);
    return run_delete(connection.get(), statement, name, "Parameters");
}
