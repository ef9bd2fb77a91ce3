// Process-level test harness: runs programs inside scripts/sandbox (a
// bubblewrap sandbox that looks like a panel server) and lets tests prepare
// and inspect the sandbox's private trees from the host side.
//
// The private trees inside the sandbox are /etc/kcp, /usr/local/kcp,
// /var/qmail, /usr/lib/kelto-9.0, /var/lock/files (= /run/lock/files) and
// the stand-ins' state directory /var/lib/kcp-standins; each is a directory
// in the Sandbox's scratch tree, so files survive a run.

#ifndef KCP_TESTS_HARNESS_SANDBOX_H
#define KCP_TESTS_HARNESS_SANDBOX_H

#include <sys/types.h>

#include <cstddef>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kcptest {

// One syslog datagram, as glibc's syslog(3) formats it:
// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT".
struct SyslogRecord {
  int facility;       // the syslog code value, e.g. LOG_MAIL (16)
  int severity;       // 0..7, e.g. LOG_ERR (3)
  std::string ident;
  int pid;            // -1 when the record carries no [PID]
  std::string text;
};

struct RunOptions {
  std::vector<std::string> argv;  // argv[0]: absolute path inside the sandbox
  std::string input;              // bytes given on stdin
  bool input_is_pipe = false;     // false: a seekable regular file at offset 0
  // The command's whole environment. PATH=/usr/sbin:/usr/bin:/sbin:/bin and
  // KCP_DOUBLE_DIR=double_dir() are added unless given here.
  std::map<std::string, std::string> env;
  bool spamd = false;  // start a real spamd on /tmp/spamd_full.sock
  // Host file -> path inside (resolved through symlinks by the sandbox).
  // The host path must not contain ':'.
  std::vector<std::pair<std::string, std::string>> bind_over;
  // Binds the outside components' stand-ins (sievectl, hooksync; staged by
  // scripts/test in <stage>-standins) at their real paths, under bind_over.
  // They record each accepted call in /var/lib/kcp-standins/*.journal.
  bool standins = false;
  // Directory inside one of the private trees -> size in bytes: an empty
  // tmpfs of that size is mounted over it for this run (e.g. a spool on a
  // full filesystem). The host side never sees what is written there.
  std::vector<std::pair<std::string, std::size_t>> tmpfs_over;
};

struct RunResult {
  int status;  // exit status; 128+n when killed by signal n
  std::string out;
  std::string err;
  // Records logged during this run only. A line that is not in glibc's
  // format is kept whole in `text`, with facility, severity and pid -1.
  std::vector<SyslogRecord> syslog;
};

class Sandbox {
 public:
  // A fresh scratch directory under KCP_TEST_SCRATCH_ROOT, unique per
  // instance (also across parallel test processes), with the private trees
  // and the hook's spool directory /usr/local/kcp/handlers/spool made.
  Sandbox();
  ~Sandbox();  // removes the scratch tree
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Host location of a path inside one of the private trees, e.g.
  // host_path("/var/qmail/mailnames/b/a"). Throws std::invalid_argument for
  // any other path.
  std::string host_path(const std::string& inside) const;

  // Host path of the doubles' recording directory ($KCP_DOUBLE_DIR inside).
  std::string double_dir() const;

  // These take paths inside the private trees; they create missing parents.
  void write_file(const std::string& inside, const std::string& content, mode_t mode = 0644);
  void make_dir(const std::string& inside, mode_t mode = 0755);
  std::string read_file(const std::string& inside) const;  // throws if unreadable
  std::vector<std::string> list_dir(const std::string& inside) const;  // sorted; empty if missing

  // Runs options.argv in the sandbox and waits for it. Throws
  // std::system_error when the sandbox script cannot be started.
  RunResult run(const RunOptions& options);

  // The scratch directory itself (syslog, spamd.log, the run files).
  const std::string& scratch() const { return scratch_; }

 private:
  std::string scratch_;
  int runs_ = 0;
};

// Host path of tests/doubles/NAME.
std::string double_path(const std::string& name);

// Parses one datagram in glibc's format; nullopt when it is not in it.
std::optional<SyslogRecord> parse_syslog_datagram(std::string_view datagram);

}  // namespace kcptest

#endif
