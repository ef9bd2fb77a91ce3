// The database tests' fixture: one private MariaDB server for the whole
// test program (started by the environment in db_main.cpp inside the
// sandbox), its data reset before every test.
#pragma once

#include "capture.h"
#include "kelto/db.h"
#include "mariadb_server.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kcptest {

// The test program's server.
MariadbServer &db_server();

// Replaces the administrator password file with content; nullopt removes it.
void write_password_file(const std::optional<std::string> &content);

class DbTest : public testing::Test {
protected:
    // Empty tables, admin's own password, a password file holding it.
    void SetUp() override;

    static std::vector<MariadbServer::Row> sql(const std::string &statements)
    {
        return db_server().execute(statements);
    }
    // The first column of the first row; nullopt for NULL or no row.
    static std::optional<std::string> sql_value(const std::string &query);

    // A connection of db_connect; a failure is added to the test's failures.
    static kelto::DbConnection admin_connection();

    // Rows of query as "column|column|...", NULL as "NULL": on conn, or as
    // root when conn is nullptr. A failed query is a test failure.
    using Lines = std::vector<std::string>;
    static Lines rows(const std::string &query, MYSQL *conn = nullptr);

    // Number of sessions of the administrator account, once the server has
    // caught up with connections closed just before (it drops them a moment
    // after the client hangs up).
    static int settled_admin_sessions();
};

// text without the "System error" lines that print_error adds for whatever
// errno the client library left behind.
std::string without_system_errors(const std::string &text);

// What print_error wrote: the same text on standard error and standard
// output, without_system_errors.
std::string reported(const Captured &captured);

}  // namespace kcptest
