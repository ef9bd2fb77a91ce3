// Connections to the panel database `kcp` on the local MariaDB/MySQL server.
//
// There is no pool and no reconnection: every request opens a fresh
// connection with the panel's administrator account, and whoever receives it
// owns it (kelto::DbConnection closes it). Functions that take a `MYSQL *`
// borrow it and leave it open; where they accept nullptr they open a
// connection of their own and close it before returning.
#pragma once

#include "kelto/fixed_paths.h"

#include <cstddef>
#include <mysql.h>
#include <memory>

namespace kelto {

// The administrator password is the first line of kAdminPasswordFile.

struct MysqlCloser {
    void operator()(MYSQL *handle) const { mysql_close(handle); }
};
struct MysqlResultFreer {
    void operator()(MYSQL_RES *result) const { mysql_free_result(result); }
};

// Owns one client handle: mysql_close when it goes.
using DbConnection = std::unique_ptr<MYSQL, MysqlCloser>;
// Owns one result set: mysql_free_result when it goes.
using DbResult = std::unique_ptr<MYSQL_RES, MysqlResultFreer>;

// The connection an operation works on: the caller's when it gave one,
// otherwise one opened here with db_connect_or_report (which has reported
// the reason when that failed) and closed when this goes out of scope.
class GivenOrOwnConnection {
public:
    explicit GivenOrOwnConnection(MYSQL *given);
    GivenOrOwnConnection(const GivenOrOwnConnection &) = delete;
    GivenOrOwnConnection &operator=(const GivenOrOwnConnection &) = delete;

    // Null only when none was given and opening one failed.
    MYSQL *get() const { return given_ != nullptr ? given_ : own_.get(); }

private:
    MYSQL *given_;
    DbConnection own_;
};

}  // namespace kelto

// Opens a connection to database "kcp" on "localhost" as "admin", with the
// first line of kelto::kAdminPasswordFile (at most 99 characters, one
// trailing line feed removed, nothing else trimmed) as the password, turns
// foreign-key checks off and chooses the client character set (see
// db_utf8_mode).
//
// Returns an empty handle on failure, with the reason in error (error_size
// bytes, cut to fit, always terminated). A set-up step that fails without a
// server error number leaves its "DB error (%s): unknown error" text in error
// but still returns the connection, which then keeps the server's default
// character set. The password never appears in any text.
kelto::DbConnection db_connect(char *error, std::size_t error_size);

// db_connect; on failure its text goes to print_error with exit status 0
// (the process goes on) and the result is empty. Texts that come with a
// returned connection are not shown.
kelto::DbConnection db_connect_or_report();

// The process-wide character-set mode: -1 while no connection got as far as
// choosing one; 0 when the last one that did was switched with
// "SET NAMES binary" (or left as a server older than 4.1 set it up); 1 when
// it was switched with "SET NAMES utf8". While the mode is -1 this first
// opens a connection with db_connect_or_report and closes it at once; a
// failure is reported on every such call.
int db_utf8_mode();

// True for the version text of a server older than 4.1 ("3." or "4.0."),
// which knows no SET NAMES: such a connection keeps the server's character
// set and the mode becomes 0.
bool db_version_lacks_set_names(const char *version);
