#include "kelto/db.h"
#include "kelto/error.h"

namespace {

// Room for a 4096-byte message and its terminator.
constexpr std::size_t kReportBufferSize = 4097;

}  // namespace

kelto::DbConnection db_connect_or_report()
{
    char error[kReportBufferSize] = "";
    kelto::DbConnection connection = db_connect(error, sizeof error);
    if (!connection) {
        // The text comes from the server and files: an argument, never the format.
        print_error(0, "%s", error);
    }
    return connection;
}

kelto::GivenOrOwnConnection::GivenOrOwnConnection(MYSQL *given) : given_(given)
{
    if (given_ == nullptr) {
        own_ = db_connect_or_report();
    }
}
