#include "connect_steps.h"
#include "kelto/db.h"

#include <cerrno>

namespace {

constexpr char kHost[] = "localhost";  // the client library's local socket
constexpr char kUser[] = "admin";
constexpr char kDatabase[] = "kcp";
constexpr unsigned kPort = 0;              // the client's default
constexpr const char *kSocket = nullptr;   // the client's default
constexpr unsigned long kClientFlags = 0;

// Opens the handle and logs in. Empty on failure, with the reason in error.
kelto::DbConnection open_connection(const char *password, char *error, std::size_t error_size)
{
    kelto::DbConnection connection(mysql_init(nullptr));
    if (!connection) {
        kelto::detail::set_connect_error(error, error_size, "Unable to initialize MySQL connection structure: %s",
                                         std::strerror(ENOMEM));
        errno = ENOMEM;
        return {};
    }
    if (mysql_real_connect(connection.get(), kHost, kUser, password, kDatabase, kPort, kSocket, kClientFlags) ==
        nullptr) {
        kelto::detail::set_connect_error(error, error_size, "Unable to connect to Kelto Database: %s",
                                         mysql_error(connection.get()));
        return {};
    }
    return connection;
}

void report_setup_failure(MYSQL *mysql, const char *step, char *error, std::size_t error_size)
{
    const unsigned number = mysql_errno(mysql);
    if (number != 0) {
        kelto::detail::set_connect_error(error, error_size, "DB error (%s) %u: %s", step, number, mysql_error(mysql));
    } else {
        kelto::detail::set_connect_error(error, error_size, "DB error (%s): unknown error", step);
    }
}

}  // namespace

kelto::DbConnection db_connect(char *error, std::size_t error_size)
{
    kelto::DbConnection connection;
    {
        kelto::detail::AdminPassword password;
        if (!kelto::detail::read_admin_password(password, error, error_size)) {
            return {};
        }
        connection = open_connection(password.data(), error, error_size);
        if (!connection) {
            return {};
        }
    }

    if (const char *failed_step = kelto::detail::set_up_connection(connection.get())) {
        report_setup_failure(connection.get(), failed_step, error, error_size);
    }
    // A step that failed with a server error leaves a connection nobody
    // should use; one that failed without (an odd reply) leaves a working
    // connection in the server's default character set.
    if (mysql_errno(connection.get()) != 0) {
        return {};
    }
    return connection;
}
