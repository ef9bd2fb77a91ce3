// Checks the sandbox that every process-level test runs in: if it leaked
// host state, mangled stdin, the environment or the exit status, or lost
// syslog records, the tests built on it would pass or fail for the wrong
// reasons.

#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

using kcptest::double_path;
using kcptest::RunOptions;
using kcptest::RunResult;
using kcptest::Sandbox;
using kcptest::SyslogRecord;

RunOptions shell(const std::string& script) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", script};
  return options;
}

std::string describe(const RunResult& result) {
  return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A word for sh -c that stands for TEXT, whatever it holds.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The host's own copies of the panel's trees (scripts/sandbox
// --host-listing): "PATH absent", or every entry with owner, mode, size and
// times.
std::string host_listing() {
  const std::string command = shell_quote(KCP_SANDBOX_SCRIPT) + " --host-listing";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "re"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string listing;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) listing.append(buffer, n);
  if (pclose(pipe.release()) != 0) throw std::runtime_error(command + " failed");
  return listing;
}

class SandboxTest : public ::testing::Test {
 protected:
  // Every test also checks that its runs left the host's trees as they
  // were: absent ones did not appear (not even as an empty mount point),
  // present ones kept every entry, owner, mode, size and time.
  void SetUp() override { host_before_ = host_listing(); }
  void TearDown() override { EXPECT_EQ(host_listing(), host_before_) << "the host's panel trees changed"; }

  Sandbox sandbox;

 private:
  std::string host_before_;
};

TEST_F(SandboxTest, SyslogRecordsOfTheRunAreParsed) {
  RunResult first = sandbox.run(shell("logger -t probe -p mail.err hello"));
  ASSERT_EQ(first.status, 0) << describe(first);
  ASSERT_EQ(first.syslog.size(), 1u);
  EXPECT_EQ(first.syslog[0].facility, LOG_MAIL);
  EXPECT_EQ(first.syslog[0].severity, LOG_ERR);
  EXPECT_EQ(first.syslog[0].ident, "probe");
  EXPECT_EQ(first.syslog[0].pid, -1);
  EXPECT_EQ(first.syslog[0].text, "hello");

  // A second run in the same scratch reports only its own records, with
  // backslashes and newlines intact and the pid when there is one.
  RunResult second = sandbox.run(shell("logger -i -t second -p mail.info 'back\\slash\nnext line'"));
  ASSERT_EQ(second.status, 0) << describe(second);
  ASSERT_EQ(second.syslog.size(), 1u);
  EXPECT_EQ(second.syslog[0].ident, "second");
  EXPECT_EQ(second.syslog[0].severity, LOG_INFO);
  EXPECT_GT(second.syslog[0].pid, 0);
  EXPECT_EQ(second.syslog[0].text, "back\\slash\nnext line");
}

TEST_F(SandboxTest, QueuedRecordsAreWrittenBeforeTheListenerExits) {
  // The listener is stopped while records queue up (fewer than the kernel's
  // datagram queue length of 10, so logger never blocks), then sees SIGTERM
  // and the queued records at once: it must write them before it exits.
  RunResult result = sandbox.run(shell(
      "for d in /proc/[0-9]*; do [ \"$(cat $d/comm 2>/dev/null)\" = kcp-syslog-list ] && l=${d#/proc/}; done; "
      "kill -STOP $l; for i in 1 2 3 4 5; do logger -t queued n$i; done; kill -TERM $l; kill -CONT $l"));
  ASSERT_EQ(result.status, 0) << describe(result);
  ASSERT_EQ(result.syslog.size(), 5u);
  EXPECT_EQ(result.syslog.back().text, "n5");
}

struct DatagramCase {
  const char* datagram;
  bool parses;
  SyslogRecord expected;
};

TEST(ParseSyslogDatagram, GlibcFormat) {
  const DatagramCase cases[] = {
      {"<19>Dec 12 15:11:27 spam[42]: a b: c", true, {LOG_MAIL, LOG_ERR, "spam", 42, "a b: c"}},
      {"<22>Dec  2 05:01:07 nopid: x", true, {LOG_MAIL, LOG_INFO, "nopid", -1, "x"}},
      {"<13>Jan  1 00:00:00 user[7]: ", true, {LOG_USER, LOG_NOTICE, "user", 7, ""}},
      {"<191>Dec 12 15:11:27 local7[1]: t", true, {LOG_LOCAL7, LOG_DEBUG, "local7", 1, "t"}},
      {"<19>Dec 12 15:11:27 odd[x]: t", true, {LOG_MAIL, LOG_ERR, "odd[x]", -1, "t"}},
      {"hello", false, {}},
      {"<19>Dec 12 15:11:27 no separator", false, {}},
      {"<1x>Dec 12 15:11:27 a: b", false, {}},
      {"<19>12 Dec 2026 15:11 a: b", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.datagram);
    auto record = kcptest::parse_syslog_datagram(c.datagram);
    ASSERT_EQ(record.has_value(), c.parses);
    if (!record) continue;
    EXPECT_EQ(record->facility, c.expected.facility);
    EXPECT_EQ(record->severity, c.expected.severity);
    EXPECT_EQ(record->ident, c.expected.ident);
    EXPECT_EQ(record->pid, c.expected.pid);
    EXPECT_EQ(record->text, c.expected.text);
  }
}

TEST_F(SandboxTest, StdinIsTheGivenFileOrPipe) {
  struct Case {
    bool pipe;
    std::string expected;
  };
  // head reads 3 bytes; the offset it leaves is seen by the next process
  // only when they share one open file, as with a real delivery.
  const Case cases[] = {
      {false, "abc\nregular file\npos:\t3\ndef"},
      {true, "abc\nfifo\npos:\t0\ndef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pipe ? "pipe" : "file");
    RunOptions options = shell("head -c 3; echo; stat -L -c %F /proc/self/fd/0; grep ^pos: /proc/self/fdinfo/0; cat");
    options.input = "abcdef";
    options.input_is_pipe = c.pipe;
    RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, 0) << describe(result);
    EXPECT_EQ(result.out, c.expected);
  }
}

TEST_F(SandboxTest, UnreadPipeInputDoesNotHurtTheTestProcess) {
  RunOptions options = shell("exit 4");
  options.input = std::string(1 << 20, 'x');  // far more than a pipe holds
  options.input_is_pipe = true;
  RunResult result = sandbox.run(options);
  EXPECT_EQ(result.status, 4) << describe(result);
}

TEST_F(SandboxTest, ExitStatusPassesThroughAndTheSandboxAddsNoOutput) {
  struct Case {
    const char* script;
    int status;
  };
  const Case cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 125", 125}, {"kill -KILL $$", 128 + 9}, {"kill -TERM $$", 128 + 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    RunResult result = sandbox.run(shell(c.script));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(SandboxTest, OutputAndErrorAreKeptApartAndExact) {
  RunResult result = sandbox.run(shell("printf 'o\\0ut'; printf 'err' >&2"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string("o\0ut", 4));
  EXPECT_EQ(result.err, "err");
}

TEST_F(SandboxTest, EnvironmentIsExactlyTheGivenOne) {
  RunOptions options;
  options.argv = {"/usr/bin/env", "-0"};
  options.env = {{"FOO", "bar"}, {"EMPTY", ""}, {"MULTI", "line1\nline2"}, {"ODD-NAME", "v"}};
  RunResult result = sandbox.run(options);
  ASSERT_EQ(result.status, 0) << describe(result);
  std::vector<std::string> seen = split(result.out, '\0');
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected = {
      "EMPTY=", "FOO=bar", "KCP_DOUBLE_DIR=" + sandbox.double_dir(), "MULTI=line1\nline2", "ODD-NAME=v",
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(SandboxTest, PrivateTreesAreSharedWithTheHost) {
  const std::string trees[] = {"/etc/kcp", "/usr/local/kcp", "/var/qmail", "/usr/lib/kelto-9.0", "/var/lock/files"};
  std::string script;
  for (const auto& tree : trees) {
    sandbox.write_file(tree + "/sub/in", "in " + tree + "\n");
    script += "cat " + tree + "/sub/in && echo out > " + tree + "/sub/out && ";
  }
  RunResult result = sandbox.run(shell(script + "test -d /usr/local/kcp/handlers/spool"));
  ASSERT_EQ(result.status, 0) << describe(result);
  std::string expected;
  for (const auto& tree : trees) {
    expected += "in " + tree + "\n";
    EXPECT_EQ(sandbox.read_file(tree + "/sub/out"), "out\n") << tree;
    EXPECT_EQ(sandbox.list_dir(tree + "/sub"), (std::vector<std::string>{"in", "out"})) << tree;
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(sandbox.host_path("/run/lock/files/x"), sandbox.host_path("/var/lock/files/x"));
  EXPECT_THROW(sandbox.host_path("/etc/passwd"), std::invalid_argument);
  EXPECT_THROW(sandbox.host_path("/var/qmail/../passwd"), std::invalid_argument);
}

// Inside a sandbox the panel's trees exist and hold files: there a host
// that has them can be tried without touching this one. A sandbox started
// there binds its own trees over them and leaves them as they were.
TEST_F(SandboxTest, OnAHostWithThePanelsTreesItBindsOverThemAndLeavesThemAlone) {
  const std::string trees[] = {"/etc/kcp",        "/usr/local/kcp",  "/var/qmail", "/usr/lib/kelto-9.0",
                               "/var/lock/files", "/var/lib/kcp-standins"};
  std::string inner;
  for (const auto& tree : trees) {
    sandbox.write_file(tree + "/probe", "outer\n", 0600);
    inner += "test -e " + tree + "/probe && echo sees the outer probe in " + tree + "; echo inner > " + tree + "/probe; ";
  }
  const std::string scratch = sandbox.scratch();
  RunOptions options = shell(
      "\"$0\" --host-listing >\"$1/before\" && \"$0\" --scratch \"$1/inner\" -- /bin/sh -c \"$2\" && "
      "\"$0\" --host-listing >\"$1/after\"");
  options.argv.insert(options.argv.end(), {KCP_SANDBOX_SCRIPT, scratch, inner});
  RunResult result = sandbox.run(options);
  ASSERT_EQ(result.status, 0) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const std::string before = read_host_file(scratch + "/before");
  EXPECT_EQ(before.find(" absent"), std::string::npos) << before;
  EXPECT_EQ(read_host_file(scratch + "/after"), before);
  for (const auto& tree : trees) {
    EXPECT_EQ(sandbox.read_file(tree + "/probe"), "outer\n") << tree;
    EXPECT_EQ(read_host_file(scratch + "/inner/fs" + tree + "/probe"), "inner\n") << tree;
  }
}

TEST_F(SandboxTest, SpoolDirectoryExistsFromTheStartAndStaysRemovedWhenRemoved) {
  const std::string spool = "/usr/local/kcp/handlers/spool";
  ASSERT_EQ(sandbox.list_dir("/usr/local/kcp/handlers"), std::vector<std::string>{"spool"});
  std::filesystem::remove(sandbox.host_path(spool));
  RunResult result = sandbox.run(shell("test -d " + spool + " && echo present || echo absent"));
  EXPECT_EQ(result.out, "absent\n") << describe(result);
}

TEST_F(SandboxTest, WriteFileAndMakeDirSetTheGivenModes) {
  sandbox.write_file("/etc/kcp/a/secret", "s", 0600);
  sandbox.make_dir("/var/qmail/b/c", 0700);
  RunResult result = sandbox.run(shell("stat -c '%a %F' /etc/kcp/a/secret /var/qmail/b/c /var/qmail/b"));
  ASSERT_EQ(result.status, 0) << describe(result);
  EXPECT_EQ(result.out, "600 regular file\n700 directory\n755 directory\n");
  EXPECT_EQ(sandbox.list_dir("/var/qmail/missing"), std::vector<std::string>{});
}

TEST_F(SandboxTest, DeliverquotaDoubleReplacesTheLinkTarget) {
  RunOptions options = shell("/usr/bin/deliverquota.courier 'a b' c 2>/dev/null");
  options.bind_over = {{double_path("deliverquota"), "/usr/bin/deliverquota"}};
  options.env = {{"DELIVERQUOTA_DOUBLE_EXIT", "77"}};
  options.input = "message\n";
  RunResult result = sandbox.run(options);
  EXPECT_EQ(result.status, 77) << describe(result);
  const std::string dir = sandbox.double_dir();
  EXPECT_EQ(read_host_file(dir + "/deliverquota.argv"), "a b\nc\n");
  EXPECT_EQ(read_host_file(dir + "/deliverquota.stdin"), "message\n");
  std::vector<std::string> fds = split(read_host_file(dir + "/deliverquota.fds"), '\n');
  ASSERT_EQ(fds.size(), 2u);
  EXPECT_EQ(fds[1], "/dev/null");
}

TEST_F(SandboxTest, DeliverquotaDoubleDiesBySignal) {
  RunOptions options = shell("/usr/bin/deliverquota x </dev/null");
  options.bind_over = {{double_path("deliverquota"), "/usr/bin/deliverquota"}};
  options.env = {{"DELIVERQUOTA_DOUBLE_SIGNAL", "KILL"}};
  RunResult result = sandbox.run(options);
  EXPECT_EQ(result.status, 128 + 9) << describe(result);
}

TEST_F(SandboxTest, SpamcDoubleBehavesAsConfigured) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"default", {}, "X-Spam-Double: yes\n0123456789", "", 0},
      {"marked", {{"SPAMC_DOUBLE_OUTPUT", "marked"}}, "X-Spam-Double: yes\n0123456789", "", 0},
      {"none", {{"SPAMC_DOUBLE_OUTPUT", "none"}}, "", "", 0},
      {"half", {{"SPAMC_DOUBLE_OUTPUT", "half"}}, "01234", "", 0},
      {"exit", {{"SPAMC_DOUBLE_EXIT", "74"}}, "X-Spam-Double: yes\n0123456789", "", 74},
      {"stderr", {{"SPAMC_DOUBLE_STDERR", "oops"}}, "X-Spam-Double: yes\n0123456789", "oops", 0},
      {"signal", {{"SPAMC_DOUBLE_SIGNAL", "KILL"}, {"SPAMC_DOUBLE_EXIT", "3"}}, "X-Spam-Double: yes\n0123456789", "", 137},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.argv = {"/usr/bin/spamc", "-E", "-U", "/tmp/x.sock"};
    options.bind_over = {{double_path("spamc"), "/usr/bin/spamc"}};
    options.env = c.env;
    options.input = "0123456789";
    RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_host_file(sandbox.double_dir() + "/spamc.argv"), "-E\n-U\n/tmp/x.sock\n");
    EXPECT_EQ(read_host_file(sandbox.double_dir() + "/spamc.stdin"), "0123456789");
  }
}

TEST_F(SandboxTest, SpamcDoubleCanRemoveItsOutputFile) {
  struct Case {
    const char* unlink;
    const char* out;
  };
  const Case cases[] = {{"1", "kept: no\n"}, {"0", "kept: yes\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unlink);
    RunOptions options = shell("/usr/bin/spamc > /tmp/result; test -e /tmp/result && echo 'kept: yes' || echo 'kept: no'");
    options.bind_over = {{double_path("spamc"), "/usr/bin/spamc"}};
    options.env = {{"SPAMC_DOUBLE_UNLINK_STDOUT", c.unlink}};
    RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, 0) << describe(result);
    EXPECT_EQ(result.out, c.out);
  }
}

TEST_F(SandboxTest, RealSpamdTellsSpamFromHam) {
  sandbox.write_file("/etc/kcp/gtube.eml",
                     "From: a@example.com\nTo: b@example.com\nSubject: test\n\n"
                     "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\n");
  sandbox.write_file("/etc/kcp/ham.eml",
                     "From: Alice Example <alice@example.com>\n"
                     "To: Bob Example <bob@example.com>\n"
                     "Date: Tue, 01 Dec 2026 10:00:00 +0000\n"
                     "Message-ID: <20261201100000.1234@example.com>\n"
                     "Subject: Lunch on Friday\n\n"
                     "Hi Bob,\n\nshall we have lunch on Friday at noon? The usual place is fine with me.\n\n"
                     "Cheers,\nAlice\n");
  RunOptions options = shell(
      "for m in gtube ham; do /usr/bin/spamc -U /tmp/spamd_full.sock -E < /etc/kcp/$m.eml > /dev/null; echo \"$m $?\"; "
      "done");
  options.spamd = true;
  RunResult result = sandbox.run(options);
  EXPECT_EQ(result.status, 0) << describe(result);
  EXPECT_EQ(result.out, "gtube 1\nham 0\n") << describe(result);
  EXPECT_EQ(result.err, "");
  // spamd logs to its own file, so that syslog holds only the command's lines.
  EXPECT_TRUE(result.syslog.empty());
  EXPECT_NE(read_host_file(sandbox.scratch() + "/spamd.log"), "");
}

// scripts/sandbox itself, with options the harness does not use: a staged
// tree with files outside the private trees, and failing set-ups.
class SandboxScriptTest : public SandboxTest {
 protected:
  // Runs scripts/sandbox ARGS with stdout and stderr into files.
  int run_script(const std::string& args) {
    const std::string command = shell_quote(KCP_SANDBOX_SCRIPT) + " --paths " + shell_quote(KCP_FIXED_PATHS_SH) +
                                " --scratch " + shell_quote(sandbox.scratch()) + " " + args + " >" +
                                shell_quote(sandbox.scratch() + "/out") + " 2>" + shell_quote(sandbox.scratch() + "/err") +
                                " </dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() { return read_host_file(sandbox.scratch() + "/out"); }
  std::string err() { return read_host_file(sandbox.scratch() + "/err"); }

  void stage_file(const std::string& stage, const std::string& inside, const std::string& content) {
    std::filesystem::path path = stage + inside;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
};

TEST_F(SandboxScriptTest, StagedFilesAppearWithoutHostMountPoints) {
  const std::string stage = sandbox.scratch() + "/stage";
  // Inside a private tree; in an existing host directory; under a missing
  // host directory; and over an existing host file.
  const std::string probes[] = {
      "/usr/local/kcp/handlers/hooks/kcp-probe",
      "/usr/local/sbin/kcp-probe",
      "/opt/kcp-probe/deep/kcp-probe",
      "/etc/debian_version",
  };
  std::string script;
  for (const auto& probe : probes) {
    stage_file(stage, probe, probe + "\n");
    script += "cat " + probe + "; ";
  }
  ASSERT_EQ(run_script("--stage " + shell_quote(stage) + " -- /bin/sh -c " + shell_quote(script)), 0) << err();
  std::string expected;
  for (const auto& probe : probes) expected += probe + "\n";
  EXPECT_EQ(out(), expected);
  EXPECT_EQ(err(), "");
  for (const char* missing : {"/usr/local/sbin/kcp-probe", "/opt/kcp-probe"}) {
    EXPECT_FALSE(std::filesystem::exists(missing)) << missing << " appeared on the host";
  }
}

TEST_F(SandboxScriptTest, SetUpFailuresExitWith125) {
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"--stage /nonexistent-stage -- /bin/true", "staged install"},
      // The last --paths counts.
      {"--paths /nonexistent-paths -- /bin/true", "table of fixed paths"},
      {"--listener /nonexistent-listener -- /bin/true", "listener"},
      {"--bind-over /nonexistent-double:/usr/bin/spamc -- /bin/true", "no such file"},
      // A mount target below a regular file: bubblewrap itself fails.
      {"--bind-over " + shell_quote(double_path("spamc") + ":/etc/debian_version/x") + " -- /bin/true", "bubblewrap"},
      {"-- ", "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run_script(c.args), 125);
    EXPECT_NE(err().find(c.message), std::string::npos) << err();
  }
}

}  // namespace
