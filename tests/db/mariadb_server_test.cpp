// The harness's private server itself: it answers as promised, and nothing
// of it is left once it is stopped or the process that started it is gone.
#include "db_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mysql.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kcptest {
namespace {

// True while pid names a process that has not ended (a zombie has).
bool alive(pid_t pid)
{
    // The third field of /proc/<pid>/stat is the process state. The name before it is in
    // parentheses and may contain spaces, so the search begins after the last ") ".
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        // A stat file that cannot be read means the process is gone or already reaped.
        return false;
    }
    const std::size_t end_of_name = line.rfind(") ");
    return end_of_name != std::string::npos && line.compare(end_of_name + 2, 1, "Z") != 0;
}

// Polls every 20 ms until pid ends or the limit passes, then checks one last time.
bool ends_within(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !alive(pid);
}

// Logs in as admin over the server's socket, straight through the client library instead of
// execute.
bool admin_can_log_in(const MariadbServer &server)
{
    MYSQL *handle = mysql_init(nullptr);
    const bool connected = handle != nullptr &&
                           mysql_real_connect(handle, "localhost", "admin", server.password().c_str(), "kcp", 0,
                                              server.socket().c_str(), 0) != nullptr;
    // Runs whether or not the login succeeded, so the handle is freed in both cases.
    mysql_close(handle);
    return connected;
}

// Checks that execute returns only the last statement's rows, that reset_data empties the tables
// and restores admin's password, that a bad query throws, and that stop ends the process and
// removes its directory.
TEST(MariadbServerTest, AnswersUntilStoppedAndLeavesNothingBehind)
{
    MariadbServer server;
    server.start();
    const pid_t pid = server.pid();
    const std::string dir = server.dir();
    ASSERT_TRUE(alive(pid));
    EXPECT_EQ(server.socket(), MariadbServer::socket_path(dir));
    EXPECT_TRUE(admin_can_log_in(server));
    // Of the two statements, only the second one's row comes back.
    EXPECT_EQ(server.execute("SELECT CURRENT_USER(); SELECT DATABASE()"),
              (std::vector<MariadbServer::Row>{{std::string("kcp")}}));

    server.execute("INSERT INTO domains (id, name) VALUES (1, 'example.com');"
                   "INSERT INTO dom_param VALUES (1, 'p', 'v');"
                   "ALTER USER 'admin'@'localhost' IDENTIFIED BY 'changed'");
    server.reset_data();
    EXPECT_EQ(server.execute("SELECT (SELECT COUNT(*) FROM domains) + (SELECT COUNT(*) FROM dom_param)"),
              (std::vector<MariadbServer::Row>{{std::string("0")}}));
    EXPECT_TRUE(admin_can_log_in(server));
    EXPECT_THROW(server.execute("SELECT nothing FROM nowhere"), std::runtime_error);

    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(fs::exists(dir));
}

// A child starts a server and exits without stopping it. The parent reads the server's pid and
// directory from a pipe and expects the server to end within 30 seconds.
TEST(MariadbServerTest, EndsWithTheProcessThatStartedIt)
{
    int report[2];
    // O_CLOEXEC keeps the write end out of processes the child execs, which could otherwise keep
    // the read from seeing end of file.
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        // Starts a server and ends without stopping it, as a crashing test would.
        MariadbServer server;
        server.start();
        const std::string line = std::to_string(server.pid()) + " " + server.dir();
        // _exit skips destructors, so MariadbServer's cleanup never runs, just as in a crash. The
        // status is 1 if the line was not written whole.
        _exit(write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    // The parent closes its own write end, so the read ends once the child's copy is closed.
    close(report[1]);
    char buffer[4096];
    const ssize_t length = read(report[0], buffer, sizeof buffer);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    ASSERT_GT(length, 0);
    std::istringstream line(std::string(buffer, static_cast<std::size_t>(length)));
    pid_t server_pid = -1;
    std::string dir;
    line >> server_pid >> dir;

    EXPECT_TRUE(ends_within(server_pid, std::chrono::seconds(30)));
    std::error_code ignored;
    // Errors are ignored, since the directory may already be gone.
    fs::remove_all(dir, ignored);  // the starter had no chance to
}

}  // namespace
}  // namespace kcptest
