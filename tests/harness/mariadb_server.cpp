/*
 * Runs a private MariaDB server as a child process and talks to it as root over its Unix socket.
 * start() forks the panel-db script with stdout and stderr in the directory's log, then keeps
 * trying to connect until the server answers, the child ends or the deadline passes; only then is
 * the admin password read. execute() opens a fresh connection for each call and drains every
 * result set. stop() signals and reaps the child only in the process recorded as owner, then
 * deletes the directory.
 */
#include "mariadb_server.h"

#include "kelto/db.h"
#include "kelto/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace kcptest {
namespace {

// The layout of a scripts/panel-db directory.
constexpr char kSocketName[] = "mysqld.sock";
constexpr char kPasswordName[] = "admin-password";
constexpr char kLogName[] = "server.log";

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(30);
// 20 ms between polls, so a 60 s start allows about 3000 connection attempts.
constexpr timespec kPollInterval{0, 20'000'000};

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A root connection to database kcp through socket; null with the reason in
// error when the server does not take it.
kelto::DbConnection connect_root(const std::string& socket, std::string& error) {
  kelto::DbConnection handle(mysql_init(nullptr));
  if (!handle) {
    error = "mysql_init: out of memory";
    return nullptr;
  }
  // CLIENT_MULTI_STATEMENTS lets execute() and reset_data() send several ';'-separated statements
  // as one query; "localhost" plus a socket path makes the client use the Unix socket, not TCP.
  if (mysql_real_connect(handle.get(), "localhost", "root", "", "kcp", 0, socket.c_str(), CLIENT_MULTI_STATEMENTS) ==
      nullptr) {
    error = mysql_error(handle.get());
    return nullptr;
  }
  return handle;
}

std::vector<MariadbServer::Row> read_rows(MYSQL_RES* result) {
  std::vector<MariadbServer::Row> rows;
  const unsigned columns = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    // Lengths are used instead of strlen, so a value holding NUL bytes keeps its full content.
    const unsigned long* lengths = mysql_fetch_lengths(result);
    MariadbServer::Row values;
    for (unsigned i = 0; i < columns; ++i) {
      if (row[i] == nullptr) {
        values.emplace_back(std::nullopt);
      } else {
        values.emplace_back(std::string(row[i], lengths[i]));
      }
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

[[noreturn]] void throw_sql_error(MYSQL* handle, const std::string& sql) {
  throw std::runtime_error("SQL failed: " + std::string(mysql_error(handle)) + "\nin: " + sql);
}

std::string log_tail(const std::string& dir) {
  std::ifstream in(dir + "/" + kLogName, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  constexpr std::size_t kTail = 3000;
  // Only the last 3000 bytes are kept: a 10000-byte log yields bytes 7000 to 9999. A missing log
  // gives an empty string.
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

std::string read_password(const std::string& dir) {
  std::ifstream in(dir + "/" + kPasswordName);
  std::string password;
  if (!std::getline(in, password) || password.empty()) {
    throw std::runtime_error("no password in " + dir + "/" + kPasswordName);
  }
  return password;
}

// Starts "panel-db run dir" as our child, which becomes the server. It gets
// SIGTERM when this process dies, so that no server outlives a crashed test.
pid_t spawn_server(const std::string& dir) {
  std::vector<std::string> args = {"/bin/bash", KCP_PANEL_DB_SCRIPT, "run", dir};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Both files are opened before fork so the child only needs dup2 and exec; O_CLOEXEC keeps the
  // originals out of the server, while the dup2 copies on 0, 1 and 2 survive exec.
  kelto::UniqueFd null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_fd.get() < 0) throw_errno("open /dev/null");
  const std::string log_path = dir + "/" + kLogName;
  kelto::UniqueFd log_fd(open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (log_fd.get() < 0) throw_errno("open " + log_path);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw_errno("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
    if (dup2(null_fd.get(), 0) < 0 || dup2(log_fd.get(), 1) < 0 || dup2(log_fd.get(), 2) < 0) _exit(126);
    execv(argv[0], argv.data());
    // 127 marks a failed exec, as a shell reports it.
    _exit(127);
  }
  return pid;
}

// True once pid has ended; it is then reaped.
bool reaped(pid_t pid) {
  int status;
  pid_t result;
  do {
    result = waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // ECHILD also counts as ended, since the pid can then never be waited for and polling would not
  // stop.
  return result == pid || (result < 0 && errno == ECHILD);
}

}  // namespace

std::string MariadbServer::socket_path(const std::string& dir) { return dir + "/" + kSocketName; }

MariadbServer::~MariadbServer() { stop(); }

void MariadbServer::start(const std::string& dir) {
  if (running()) throw std::logic_error("MariadbServer::start: already running in " + dir_);
  fs::create_directories(dir);
  // canonical needs the directory to exist, hence create_directories first; the absolute path
  // keeps the socket path valid whatever the working directory.
  dir_ = fs::canonical(dir).string();
  socket_ = socket_path(dir_);
  pid_ = spawn_server(dir_);
  // Recorded so that stop() in a forked child leaves the server alone.
  owner_ = getpid();

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::string error;
  while (!connect_root(socket_, error)) {
    if (reaped(pid_) || std::chrono::steady_clock::now() > deadline) {
      // The log is read before stop(), which deletes the directory.
      const std::string tail = log_tail(dir_);
      stop();
      throw std::runtime_error("the MariaDB server did not come up (" + error + "); its log ends:\n" + tail);
    }
    nanosleep(&kPollInterval, nullptr);
  }
  password_ = read_password(dir_);
}

void MariadbServer::start() {
  fs::create_directories(KCP_TEST_SCRATCH_ROOT);
  std::string dir = std::string(KCP_TEST_SCRATCH_ROOT) + "/mariadb-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so dir then names the created directory.
  if (mkdtemp(dir.data()) == nullptr) throw_errno("mkdtemp " + dir);
  start(dir);
}

void MariadbServer::stop() noexcept {
  if (pid_ <= 0 || getpid() != owner_) return;
  if (!reaped(pid_)) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (!reaped(pid_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        // After SIGKILL a blocking wait is enough; EINTR just retries.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      nanosleep(&kPollInterval, nullptr);
    }
  }
  pid_ = -1;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::vector<MariadbServer::Row> MariadbServer::execute(const std::string& sql) const {
  if (!running()) throw std::logic_error("MariadbServer::execute: the server is not running");
  std::string error;
  kelto::DbConnection handle = connect_root(socket_, error);
  if (!handle) throw std::runtime_error("cannot connect to the MariaDB server at " + socket_ + ": " + error);
  if (mysql_real_query(handle.get(), sql.data(), sql.size()) != 0) throw_sql_error(handle.get(), sql);

  std::vector<Row> rows;
  for (;;) {
    // Statements such as DELETE or SET give no result and a field count of 0 and are skipped; a
    // null result with columns expected means the fetch failed.
    kelto::DbResult result(mysql_store_result(handle.get()));
    if (result) {
      // Each result set replaces the previous one, so the rows of the last set that had any are
      // returned.
      rows = read_rows(result.get());
    } else if (mysql_field_count(handle.get()) != 0) {
      throw_sql_error(handle.get(), sql);
    }
    const int next = mysql_next_result(handle.get());
    // A positive value is an error in a later statement; -1 means no more results.
    if (next > 0) throw_sql_error(handle.get(), sql);
    if (next < 0) break;
  }
  return rows;
}

void MariadbServer::reset_data() const {
  // Foreign key checks are off so the DELETEs may run in any table order.
  std::string sql = "SET foreign_key_checks=0;";
  for (const Row& table : execute("SELECT table_name FROM information_schema.tables"
                                  " WHERE table_schema='kcp' AND table_type='BASE TABLE'")) {
    sql += "DELETE FROM `" + table.at(0).value() + "`;";
  }
  sql += "SET foreign_key_checks=1;";
  sql += "ALTER USER 'admin'@'localhost' IDENTIFIED BY '" + password_ + "';";
  execute(sql);
}

}  // namespace kcptest
