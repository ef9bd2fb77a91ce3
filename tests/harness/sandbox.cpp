#include "sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kcptest {
namespace {

// The trees the sandbox binds from scratch/fs/..., by their inside path.
constexpr const char* kPrivateTrees[] = {
    "/etc/kcp", "/usr/local/kcp", "/var/qmail", "/usr/lib/kelto-9.0", "/var/lock/files", "/var/lib/kcp-standins",
};
// /var/lock is a symlink to /run/lock on Debian; both spellings are accepted.
constexpr const char* kLockAlias = "/run/lock/files";
constexpr const char* kLockTree = "/var/lock/files";

// The hook's spool directory, made with the trees as the sandbox script does.
constexpr const char* kSpool = "/usr/local/kcp/handlers/spool";

constexpr const char* kDefaultPath = "/usr/sbin:/usr/bin:/sbin:/bin";

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

UniqueFd open_or_throw(const std::string& path, int flags, mode_t mode = 0644) {
  UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC, mode));
  if (fd.get() < 0) throw_errno("open " + path);
  return fd;
}

void write_all(int fd, std::string_view data, const std::string& what) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(what);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_whole_file(const std::string& path, std::uintmax_t offset = 0) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::uintmax_t size_or_zero(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Writes all of `input` into a pipe whose reader may stop reading early:
// SIGPIPE is blocked for the write and a pending one is discarded, so an
// early exit of the command shows in its status, not as a dead test.
void feed_pipe(UniqueFd write_end, const std::string& input) {
  sigset_t sigpipe, old_mask;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sigpipe, &old_mask);
  std::string_view rest(input);
  while (!rest.empty()) {
    ssize_t n = write(write_end.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EPIPE: the command closed its stdin; that is its business
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  write_end.reset();
  const timespec no_wait{0, 0};
  while (sigtimedwait(&sigpipe, nullptr, &no_wait) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// The argv/envp arrays for posix_spawn, built before the spawn.
class CStrings {
 public:
  explicit CStrings(const std::vector<std::string>& strings) : strings_(strings) {
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  // dup2 also clears close-on-exec when the descriptor already has the
  // target number (glibc), so every source may be O_CLOEXEC.
  void dup2(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Default signal handling and an empty mask in the child, whatever the test
// process has: the program under test must not inherit an ignored SIGPIPE.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// A spawned child that is always reaped: if the test unwinds before wait(),
// the child is killed (the sandbox dies with it: --die-with-parent).
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int ignored;
      reap(ignored);
    }
  }
  // Exit status; 128+n when killed by signal n, as a shell reports it.
  int wait() {
    int status = 0;
    bool reaped = reap(status);
    pid_ = -1;
    if (!reaped) throw_errno("waitpid");
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }

 private:
  bool reap(int& status) noexcept {
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  pid_t pid_;
};

std::string unescape_line(std::string_view line) {
  std::string raw;
  raw.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      raw += line[i] == 'n' ? '\n' : line[i];
    } else {
      raw += line[i];
    }
  }
  return raw;
}

// Lines of the listener's file (see tests/tools/syslog_listener.cpp).
std::vector<SyslogRecord> parse_syslog_lines(const std::string& lines) {
  std::vector<SyslogRecord> records;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    std::string datagram = unescape_line(line);
    if (auto record = parse_syslog_datagram(datagram)) {
      records.push_back(std::move(*record));
    } else {
      records.push_back({-1, -1, "", -1, datagram});
    }
  }
  return records;
}

// The outside components' stand-ins, staged apart from the programs so that
// only the runs that ask for them have them (the others can put their own
// doubles at those paths, or leave them missing).
std::string standins_stage() { return std::string(KCP_STAGE_DIR) + "-standins"; }

// Host file -> path inside, for every staged stand-in.
std::vector<std::pair<std::string, std::string>> standin_binds() {
  const std::string stage = standins_stage();
  if (!fs::is_directory(stage)) {
    throw std::runtime_error("the stand-ins are not staged: DESTDIR=" + stage +
                             " cmake --install BUILD --component standins");
  }
  std::vector<std::pair<std::string, std::string>> binds;
  for (const auto& entry : fs::recursive_directory_iterator(stage)) {
    if (entry.is_regular_file()) {
      const fs::path inside = fs::path("/") / entry.path().lexically_relative(stage);
      binds.emplace_back(entry.path().string(), inside.generic_string());
    }
  }
  std::sort(binds.begin(), binds.end());
  return binds;
}

std::vector<std::string> sandbox_argv(const std::string& scratch, const RunOptions& options) {
  std::vector<std::string> argv = {std::string(KCP_SOURCE_DIR) + "/scripts/sandbox", "--paths", KCP_FIXED_PATHS_SH,
                                   "--scratch", scratch, "--listener", KCP_SYSLOG_LISTENER};
  // Without a staged install only the system's programs are there; tests of
  // the project's programs then fail on the missing file, which says why.
  if (fs::is_directory(KCP_STAGE_DIR)) {
    argv.insert(argv.end(), {"--stage", KCP_STAGE_DIR});
  }
  if (options.spamd) argv.push_back("--spamd");
  std::vector<std::pair<std::string, std::string>> binds;
  if (options.standins) binds = standin_binds();
  // The test's own doubles last: they win over a stand-in at the same path.
  binds.insert(binds.end(), options.bind_over.begin(), options.bind_over.end());
  for (const auto& [host, inside] : binds) {
    if (host.find(':') != std::string::npos) {
      throw std::invalid_argument("bind_over: host path contains ':': " + host);
    }
    argv.insert(argv.end(), {"--bind-over", host + ":" + inside});
  }
  for (const auto& [inside, size] : options.tmpfs_over) {
    argv.insert(argv.end(), {"--tmpfs-over", std::to_string(size) + ":" + inside});
  }
  argv.push_back("--");
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  return argv;
}

std::vector<std::string> sandbox_env(const RunOptions& options, const std::string& double_dir) {
  std::map<std::string, std::string> env = options.env;
  env.emplace("PATH", kDefaultPath);
  env.emplace("KCP_DOUBLE_DIR", double_dir);
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

std::optional<SyslogRecord> parse_syslog_datagram(std::string_view datagram) {
  // "<PRI>" then a 15-character timestamp "Mmm dd hh:mm:ss" and a space.
  if (datagram.size() < 3 || datagram[0] != '<') return std::nullopt;
  std::size_t close = datagram.find('>');
  if (close == std::string_view::npos || close == 1 || close > 4) return std::nullopt;
  int priority = 0;
  for (std::size_t i = 1; i < close; ++i) {
    if (datagram[i] < '0' || datagram[i] > '9') return std::nullopt;
    priority = priority * 10 + (datagram[i] - '0');
  }
  constexpr std::size_t kTimestamp = 15;
  std::string_view rest = datagram.substr(close + 1);
  if (rest.size() < kTimestamp + 1 || rest[3] != ' ' || rest[6] != ' ' || rest[9] != ':' ||
      rest[12] != ':' || rest[kTimestamp] != ' ') {
    return std::nullopt;
  }
  rest.remove_prefix(kTimestamp + 1);

  // "IDENT[PID]: TEXT" or "IDENT: TEXT".
  std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view head = rest.substr(0, colon);
  SyslogRecord record{priority & ~7, priority & 7, std::string(head), -1, std::string(rest.substr(colon + 2))};
  std::size_t open = head.rfind('[');
  if (open != std::string_view::npos && head.back() == ']' && open + 2 < head.size()) {
    std::string_view digits = head.substr(open + 1, head.size() - open - 2);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      record.ident = std::string(head.substr(0, open));
      record.pid = std::stoi(std::string(digits));
    }
  }
  return record;
}

Sandbox::Sandbox() {
  fs::create_directories(KCP_TEST_SCRATCH_ROOT);
  std::string name = std::string(KCP_TEST_SCRATCH_ROOT) + "/sandbox-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) throw_errno("mkdtemp " + name);
  scratch_ = name;
  fs::create_directories(double_dir());
  // The same layout scripts/sandbox makes, so that a test can change it
  // (e.g. remove the spool) before the first run.
  for (const char* tree : kPrivateTrees) fs::create_directories(host_path(tree));
  fs::create_directories(host_path(kSpool));
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

std::string Sandbox::host_path(const std::string& inside) const {
  fs::path path = fs::path(inside).lexically_normal();
  std::string normal = path.generic_string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  if (normal == kLockAlias || normal.starts_with(std::string(kLockAlias) + "/")) {
    normal = kLockTree + normal.substr(std::string(kLockAlias).size());
  }
  for (const char* tree : kPrivateTrees) {
    std::string prefix(tree);
    if (normal == prefix || normal.starts_with(prefix + "/")) return scratch_ + "/fs" + normal;
  }
  throw std::invalid_argument("not inside the sandbox's private trees: " + inside);
}

std::string Sandbox::double_dir() const { return scratch_ + "/doubles"; }

void Sandbox::write_file(const std::string& inside, const std::string& content, mode_t mode) {
  std::string path = host_path(inside);
  fs::create_directories(fs::path(path).parent_path());
  UniqueFd fd = open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  write_all(fd.get(), content, "write " + path);
  // fchmod: the exact mode, whatever the umask and an existing file's mode.
  if (fchmod(fd.get(), mode) != 0) throw_errno("fchmod " + path);
}

void Sandbox::make_dir(const std::string& inside, mode_t mode) {
  std::string path = host_path(inside);
  fs::create_directories(path);
  if (chmod(path.c_str(), mode) != 0) throw_errno("chmod " + path);
}

std::string Sandbox::read_file(const std::string& inside) const { return read_whole_file(host_path(inside)); }

std::vector<std::string> Sandbox::list_dir(const std::string& inside) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(host_path(inside), ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

RunResult Sandbox::run(const RunOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("run: empty argv");
  const std::string base = scratch_ + "/run-" + std::to_string(++runs_);
  const std::string syslog_path = scratch_ + "/syslog";
  const std::uintmax_t syslog_offset = size_or_zero(syslog_path);

  // Every descriptor is planned here, before the spawn, and is close-on-exec
  // except where the file actions place it on 0, 1 and 2.
  UniqueFd input_read, input_write;
  if (options.input_is_pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw_errno("pipe2");
    input_read = UniqueFd(ends[0]);
    input_write = UniqueFd(ends[1]);
  } else {
    UniqueFd file = open_or_throw(base + ".stdin", O_RDWR | O_CREAT | O_TRUNC);
    write_all(file.get(), options.input, "write stdin file");
    if (lseek(file.get(), 0, SEEK_SET) != 0) throw_errno("lseek stdin file");
    input_read = std::move(file);
  }
  UniqueFd out = open_or_throw(base + ".out", O_WRONLY | O_CREAT | O_TRUNC);
  UniqueFd err = open_or_throw(base + ".err", O_WRONLY | O_CREAT | O_TRUNC);

  SpawnFileActions actions;
  actions.dup2(input_read.get(), 0);
  actions.dup2(out.get(), 1);
  actions.dup2(err.get(), 2);
  SpawnAttributes attributes;
  CStrings argv(sandbox_argv(scratch_, options));
  CStrings envp(sandbox_env(options, double_dir()));

  pid_t pid;
  int spawn_error = posix_spawn(&pid, argv.get()[0], actions.get(), attributes.get(), argv.get(), envp.get());
  if (spawn_error != 0) {
    throw std::system_error(spawn_error, std::generic_category(), "posix_spawn scripts/sandbox");
  }
  Child child(pid);
  // Only the child keeps these; our copies would hold the pipe open.
  input_read.reset();
  out.reset();
  err.reset();
  if (options.input_is_pipe) feed_pipe(std::move(input_write), options.input);

  RunResult result;
  result.status = child.wait();
  result.out = read_whole_file(base + ".out");
  result.err = read_whole_file(base + ".err");
  if (size_or_zero(syslog_path) > syslog_offset) {
    result.syslog = parse_syslog_lines(read_whole_file(syslog_path, syslog_offset));
  }
  return result;
}

std::string double_path(const std::string& name) { return std::string(KCP_SOURCE_DIR) + "/tests/doubles/" + name; }

}  // namespace kcptest
