// A private MariaDB server holding the panel database, for tests that run
// the database code against a real server.
//
// The server is scripts/panel-db's: a datadir, socket, pid file, log and the
// administrator's password file all in one directory, no network port, the
// database `kcp` made from lib/db/schema.sql, the account admin@localhost
// with a generated password (what the panel reads from the first line of
// /etc/kcp/.kcp.shadow), and root@localhost without password for the tests'
// own statements. It runs as a child of the test process and dies with it.
//
// The client library reads MYSQL_UNIX_PORT once, at the process's first
// mysql_init. Code under test in this process finds the server through it
// only when it was set to socket_path(dir) before start() (start() itself
// connects to check that the server answers); a program started later gets
// it in its environment.
#ifndef KCP_TESTS_HARNESS_MARIADB_SERVER_H
#define KCP_TESTS_HARNESS_MARIADB_SERVER_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kcptest {

class MariadbServer {
 public:
  // One row of a result; NULL columns are nullopt.
  using Row = std::vector<std::optional<std::string>>;

  MariadbServer() = default;
  ~MariadbServer();  // stop()
  MariadbServer(const MariadbServer&) = delete;
  MariadbServer& operator=(const MariadbServer&) = delete;

  // The socket a server started in dir listens on.
  static std::string socket_path(const std::string& dir);

  // Starts a server in dir (made when missing; it must hold no datadir) and
  // waits until it answers, about 2 s. Throws std::runtime_error, with the
  // end of the server's log, when it does not come up within 60 s.
  void start(const std::string& dir);
  // start() in a new directory under the build tree's scratch root, which
  // programs run in a kcptest::Sandbox see at the same path.
  void start();

  // Stops the server by its pid (SIGTERM, SIGKILL after 30 s), waits for it
  // and removes its directory. Only the process that started it does so: in
  // a forked child (a death test) this does nothing.
  void stop() noexcept;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  const std::string& socket() const { return socket_; }
  // The password of admin@localhost, without line feed.
  const std::string& password() const { return password_; }

  // Runs sql (one or more statements separated by ';') as root in database
  // kcp and returns the rows of the last result set. Throws
  // std::runtime_error with the server's message when a statement fails.
  std::vector<Row> execute(const std::string& sql) const;

  // Deletes every row of every table of kcp and sets admin's password back
  // to password(). The tables themselves are left as they are.
  void reset_data() const;

 private:
  std::string dir_;
  std::string socket_;
  std::string password_;
  pid_t pid_ = -1;
  pid_t owner_ = -1;  // the process that started the server
};

}  // namespace kcptest

#endif
