// kcp-syslog-listener SOCKETPATH OUTFILE
//
// A stand-in for the system logger inside the test sandbox: receives the
// datagrams that syslog(3) sends to SOCKETPATH (normally /dev/log) and
// appends each one as a line to OUTFILE, so that tests can assert on what a
// program logged. Backslash is written as "\\" and newline as "\n", so that
// one datagram is always exactly one line.
//
// On SIGTERM (or SIGINT) it first reads what is already queued on the
// socket, so that nothing a finished program logged is lost, then exits 0.

#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Removes the socket file when the listener ends, however main() returns.
class SocketFile {
 public:
  explicit SocketFile(std::string path) : path_(std::move(path)) {}
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;
  ~SocketFile() { unlink(path_.c_str()); }

 private:
  std::string path_;
};

void fail(const char* what) {
  std::fprintf(stderr, "kcp-syslog-listener: %s: %s\n", what, std::strerror(errno));
}

// Largest datagram we accept; an AF_UNIX datagram cannot exceed the socket
// send buffer, which is far below this, so nothing is ever truncated.
constexpr std::size_t kMaxDatagram = 1 << 20;

std::string escape_line(const char* data, std::size_t size) {
  std::string line;
  line.reserve(size + 1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\\') {
      line += "\\\\";
    } else if (data[i] == '\n') {
      line += "\\n";
    } else {
      line += data[i];
    }
  }
  line += '\n';
  return line;
}

// One write(2) per line: with O_APPEND the line lands whole and at once, so
// a reader on the host never sees half a record.
bool append_line(int out, const std::string& line) {
  ssize_t n;
  do {
    n = write(out, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) {
    fail("write");
    return false;
  }
  return true;
}

// Reads datagrams without blocking until the queue is empty.
// Returns false on an error other than "nothing more queued".
bool drain(int sock, int out, std::vector<char>& buffer) {
  for (;;) {
    ssize_t n = recv(sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR) continue;
      fail("recv");
      return false;
    }
    if (!append_line(out, escape_line(buffer.data(), static_cast<std::size_t>(n)))) return false;
  }
}

int bind_socket(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(addr.sun_path, path);
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  unlink(path);  // a socket left by a killed listener would make bind fail
  if (bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    close(sock);
    errno = saved;
    return -1;
  }
  // Programs that dropped privileges must be able to log, as with a real
  // system logger.
  chmod(path, 0666);
  return sock;
}

// Blocks the termination signals and returns a descriptor that reports them,
// so that the main loop can wait for a datagram or a signal in one poll().
int termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kcp-syslog-listener SOCKETPATH OUTFILE\n");
    return 2;
  }
  Fd signals(termination_signals());
  if (signals.get() < 0) {
    fail("signalfd");
    return 1;
  }
  Fd out(open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (out.get() < 0) {
    fail(argv[2]);
    return 1;
  }
  Fd sock(bind_socket(argv[1]));
  if (sock.get() < 0) {
    fail(argv[1]);
    return 1;
  }
  SocketFile socket_file(argv[1]);

  std::vector<char> buffer(kMaxDatagram);
  for (;;) {
    pollfd fds[2] = {{sock.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
      return 1;
    }
    // Drain first in both cases: on a signal this keeps what was logged
    // before the sender exited.
    if (!drain(sock.get(), out.get(), buffer)) return 1;
    if (fds[1].revents & POLLIN) return 0;
  }
}
