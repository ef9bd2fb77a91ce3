// The database tests run in one sandbox with one server: the environment
// starts it in the sandbox's private /tmp, points the client library at its
// socket and writes the administrator password file.
#include "db_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "kelto/db.h"

namespace kcptest {

MariadbServer &db_server()
{
    static MariadbServer server;
    return server;
}

void write_password_file(const std::optional<std::string> &content)
{
    (void)unlink(kelto::kAdminPasswordFile);  // absent already is fine
    if (!content) {
        return;
    }
    std::ofstream out(kelto::kAdminPasswordFile, std::ios::binary | std::ios::trunc);
    out << *content;
    out.close();
    if (!out) {
        throw std::runtime_error(std::string("cannot write ") + kelto::kAdminPasswordFile +
                                 " (the database tests run inside the sandbox)");
    }
}

void DbTest::SetUp()
{
    db_server().reset_data();
    write_password_file(db_server().password() + "\n");
}

std::optional<std::string> DbTest::sql_value(const std::string &query)
{
    const auto rows = sql(query);
    if (rows.empty() || rows.front().empty()) {
        return std::nullopt;
    }
    return rows.front().front();
}

kelto::DbConnection DbTest::admin_connection()
{
    char error[4097] = "";
    kelto::DbConnection connection = db_connect(error, sizeof error);
    if (!connection) {
        ADD_FAILURE() << "db_connect: " << error;
    }
    return connection;
}

namespace {

std::string joined(const MariadbServer::Row &row)
{
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) {
            line += '|';
        }
        line += row[i].value_or("NULL");
    }
    return line;
}

// The rows of query on conn, as the harness gives them.
std::vector<MariadbServer::Row> rows_on(MYSQL *conn, const std::string &query)
{
    std::vector<MariadbServer::Row> out;
    if (mysql_query(conn, query.c_str()) != 0) {
        ADD_FAILURE() << mysql_error(conn) << "\nin: " << query;
        return out;
    }
    kelto::DbResult result(mysql_store_result(conn));
    if (!result) {
        return out;
    }
    const unsigned columns = mysql_num_fields(result.get());
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        MariadbServer::Row values;
        for (unsigned i = 0; i < columns; ++i) {
            values.push_back(row[i] != nullptr ? std::optional<std::string>(row[i]) : std::nullopt);
        }
        out.push_back(std::move(values));
    }
    return out;
}

}  // namespace

DbTest::Lines DbTest::rows(const std::string &query, MYSQL *conn)
{
    Lines lines;
    for (const auto &row : conn != nullptr ? rows_on(conn, query) : sql(query)) {
        lines.push_back(joined(row));
    }
    return lines;
}

int DbTest::settled_admin_sessions()
{
    const std::string count = "SELECT COUNT(*) FROM information_schema.processlist WHERE user='admin'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int sessions = std::stoi(sql_value(count).value());
    while (sessions != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sessions = std::stoi(sql_value(count).value());
    }
    return sessions;
}

std::string without_system_errors(const std::string &text)
{
    // A message that ends in a line feed gets the suffix behind it.
    static const std::regex system_error("\n?\nSystem error [0-9]+: [^\n]*\n");
    // The sanitizer build's allocator warns about a request it cannot
    // meet before returning null to the code under test.
    static const std::regex sanitizer_warning("==[0-9]+==WARNING: AddressSanitizer failed to allocate[^\n]*\n");
    return std::regex_replace(std::regex_replace(text, sanitizer_warning, ""), system_error, "\n");
}

std::string reported(const Captured &captured)
{
    EXPECT_EQ(captured.out, captured.err) << "print_error writes the same text to both streams";
    return without_system_errors(captured.err);
}

namespace {

class DbServerEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        char dir[] = "/tmp/kcp-db-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        // Before any mysql_init in this process: the library reads it once.
        ASSERT_EQ(setenv("MYSQL_UNIX_PORT", MariadbServer::socket_path(dir).c_str(), 1), 0);
        try {
            db_server().start(dir);
            write_password_file(db_server().password() + "\n");
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
    }
    void TearDown() override { db_server().stop(); }
};

}  // namespace
}  // namespace kcptest

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns the environment from here on.
    testing::AddGlobalTestEnvironment(std::make_unique<kcptest::DbServerEnvironment>().release());
    return RUN_ALL_TESTS();
}
