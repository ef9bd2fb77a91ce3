// The process-wide configuration lookups on the panel's own file
// /etc/kcp/kcp.conf (a private scratch file in this sandbox). The file is
// loaded once per process, so every scenario runs in a child process of
// its own.
#include "capture.h"
#include "kelto/conf.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kcptest::LogRecorder;

namespace {

// This is the value PRODUCT_ROOT_D takes whenever the file gives it no valid definition.
const std::string kDefaultRoot = "/usr/local/kcp";

void write_conf(const std::string &content)
{
    kcptest::write_file(kelto::kConfFile, content);
}

// Runs scenario in a fresh child process; it returns "" when everything
// held, else a description of what did not. Returns that description.
std::string in_child(const std::function<std::string()> &scenario)
{
    // The pipe carries the child's problem text back to the parent, which reads it until end of
    // file.
    int ends[2];
    if (pipe(ends) != 0) {
        return "pipe failed";
    }
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        const std::string problem = scenario();
        (void)!write(ends[1], problem.data(), problem.size());
        // _exit keeps the child from running the parent's test teardown or flushing inherited
        // stdio buffers. The child always exits 0, so any other status means the scenario itself
        // died.
        _exit(0);
    }
    // The parent's copy of the write end must be closed, or read_all would never see end of file.
    close(ends[1]);
    std::string problem = kcptest::read_all(ends[0]);
    close(ends[0]);
    int status = 0;
    // An empty result therefore means both that every check held and that the child ended with
    // status 0.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem += "\nthe child did not end normally";
    }
    return problem;
}

// Brackets make newlines and empty texts visible: {"a\n", ""} becomes "[a\n][]".
std::string describe(const std::vector<std::string> &texts)
{
    std::string out;
    for (const auto &text : texts) {
        out += "[" + text + "]";
    }
    return out;
}

// Every line logged at the configuration reader's priority, texts as given.
std::string check_log(const LogRecorder &log, const std::vector<std::string> &expected)
{
    // A line at any other priority fails at once, before the texts are compared.
    for (const auto &line : log.lines()) {
        if (line.priority != KELTO_LOG_CONF) {
            return "logged at priority " + std::to_string(line.priority) + ": " + line.text;
        }
    }
    return log.texts() == expected ? "" : "log " + describe(log.texts()) + " expected " + describe(expected);
}

std::string check_value(const char *value, const std::string &expected)
{
    // A null result is reported separately, because it cannot be turned into a std::string for
    // comparison.
    if (value == nullptr) {
        return "got null, expected " + expected;
    }
    return value == expected ? "" : "got [" + std::string(value) + "], expected [" + expected + "]";
}

}  // namespace

// A definition is a name, then blanks or tabs, then a value. The value ends at '#', at trailing
// blanks, or at a carriage return, while blanks inside it are kept. A later definition wins. An
// invalid line is logged and skipped and does not drop an earlier value.
TEST(ConfFile, LineFormat)
{
    struct Case {
        const char *name;
        std::string content;
        std::string root;  // conf_get(PRODUCT_ROOT_D)
        std::vector<std::string> log;
    };
    // The logged text is "Invalid variable definition " followed by the raw line, its newline
    // included, then a blank line and the reason. A name that ends the file gets "Expected a
    // space", while a name followed by a newline gets "Expected a value".
    const std::string space_expected = "\nExpected a space after variable name\n";
    const Case cases[] = {
        {"one blank", "PRODUCT_ROOT_D /opt/kcp\n", "/opt/kcp", {}},
        {"blanks and tabs between", "PRODUCT_ROOT_D  \t  /opt/kcp\n", "/opt/kcp", {}},
        {"blanks before the newline", "PRODUCT_ROOT_D /opt/kcp \t \n", "/opt/kcp", {}},
        {"carriage return", "PRODUCT_ROOT_D /opt/kcp\r\n", "/opt/kcp", {}},
        {"comment behind the value", "PRODUCT_ROOT_D /opt/kcp # moved there\n", "/opt/kcp", {}},
        {"comment right behind the value", "PRODUCT_ROOT_D /opt/kcp#moved\n", "/opt/kcp", {}},
        {"indented, no final newline", "\t PRODUCT_ROOT_D /opt/kcp", "/opt/kcp", {}},
        {"blank inside the value", "PRODUCT_ROOT_D /opt/my  kcp \n", "/opt/my  kcp", {}},
        {"later definition wins", "PRODUCT_ROOT_D /first\nPRODUCT_ROOT_D /opt/kcp\n", "/opt/kcp", {}},
        {"comments and blank lines", "# PRODUCT_ROOT_D /no\n\n  \n\t# x\nPRODUCT_ROOT_D /opt/kcp\n", "/opt/kcp", {}},
        {"other variables around", "KELTO_MAILNAMES_D /m\nPRODUCT_ROOT_D /opt/kcp\nZ 1\n", "/opt/kcp", {}},
        {"empty file", "", kDefaultRoot, {}},
        {"names are case-sensitive", "product_root_d /opt/kcp\n", kDefaultRoot, {}},
        {"equals sign", "PRODUCT_ROOT_D=/opt/kcp\n", kDefaultRoot,
         {"Invalid variable definition PRODUCT_ROOT_D=/opt/kcp\n" + space_expected}},
        {"name alone at the end of the file", "PRODUCT_ROOT_D", kDefaultRoot,
         {"Invalid variable definition PRODUCT_ROOT_D" + space_expected}},
        {"name alone", "PRODUCT_ROOT_D\n", kDefaultRoot,
         {"Invalid variable definition PRODUCT_ROOT_D\n\nExpected a value"}},
        {"name and blanks", "  PRODUCT_ROOT_D \t\n", kDefaultRoot,
         {"Invalid variable definition PRODUCT_ROOT_D \t\n\nExpected a value"}},
        {"name and comment", "PRODUCT_ROOT_D # none\n", kDefaultRoot,
         {"Invalid variable definition PRODUCT_ROOT_D # none\n\nExpected a value"}},
        {"invalid lines are skipped", "-x y\nPRODUCT_ROOT_D\nPRODUCT_ROOT_D /opt/kcp\n", "/opt/kcp",
         {"Invalid variable definition -x y\n" + space_expected,
          "Invalid variable definition PRODUCT_ROOT_D\n\nExpected a value"}},
        {"an invalid line keeps an earlier value", "PRODUCT_ROOT_D /opt/kcp\nPRODUCT_ROOT_D=/x\n", "/opt/kcp",
         {"Invalid variable definition PRODUCT_ROOT_D=/x\n" + space_expected}},
    };
    for (const auto &c : cases) {
        // Each case needs its own child, because the file is loaded only once per process. The
        // recorder starts after the file is written, so it holds only the lines from that load.
        EXPECT_EQ(in_child([&] {
                      write_conf(c.content);
                      LogRecorder log;
                      std::string problem = check_value(conf_get(PRODUCT_ROOT_D), c.root);
                      return problem + check_log(log, c.log);
                  }),
                  "")
            << c.name;
    }
}

// Without a file, each lookup tries to load it again and logs the open failure once more. Three
// lookups give three messages, while the defaults are still returned.
TEST(ConfFile, WithoutAFileDefaultsAreUsedAndEveryUncachedLookupLogsAgain)
{
    EXPECT_EQ(in_child([] {
                  LogRecorder log;
                  const std::string opened =
                      "unable to open configuration file /etc/kcp/kcp.conf: No such file or directory\n";
                  std::string problem = check_value(conf_get(PRODUCT_ROOT_D), kDefaultRoot);
                  problem += check_value(conf_get(PRODUCT_ROOT_D), kDefaultRoot);
                  problem += check_value(conf_get(KELTO_MAILNAMES_D), "/var/qmail/mailnames");
                  return problem + check_log(log, {opened, opened, opened});
              }),
              "");
}

// A failed load is not remembered. The file written afterwards is read on the next lookup, and
// only the first failure is logged.
TEST(ConfFile, AFailedLoadIsTriedAgainOnTheNextLookup)
{
    EXPECT_EQ(in_child([] {
                  LogRecorder log;
                  std::string problem = check_value(conf_get(PRODUCT_ROOT_D), kDefaultRoot);
                  write_conf("PRODUCT_ROOT_D /opt/kcp\n");
                  problem += check_value(conf_get(PRODUCT_ROOT_D), "/opt/kcp");
                  return problem + check_log(log, {"unable to open configuration file /etc/kcp/kcp.conf: "
                                                   "No such file or directory\n"});
              }),
              "");
}

// A directory at the file's path opens but cannot be read. The message differs from the open
// failure: it has no path and no trailing newline.
TEST(ConfFile, AnUnreadableFileLeavesTheDefaults)
{
    EXPECT_EQ(in_child([] {
                  if (mkdir(kelto::kConfFile, 0755) != 0) {
                      return std::string("mkdir failed");
                  }
                  LogRecorder log;
                  std::string problem = check_value(conf_get(PRODUCT_ROOT_D), kDefaultRoot);
                  return problem + check_log(log, {"Unable to read configuration file: Is a directory"});
              }),
              "");
}

// After one successful load, rewriting the file changes nothing. conf_cached_value holds only
// values from the loaded file, so KELTO_MAILNAMES_D gets its default from conf_get, yet its cached
// value stays null.
TEST(ConfFile, ALoadedFileIsNeverReadAgain)
{
    EXPECT_EQ(in_child([] {
                  write_conf("PRODUCT_ROOT_D /opt/kcp\n");
                  std::string problem = check_value(conf_get(PRODUCT_ROOT_D), "/opt/kcp");
                  write_conf("PRODUCT_ROOT_D /elsewhere\nKELTO_MAILNAMES_D /m\n");
                  // The recorder starts after the first load, so the empty log expected at the end
                  // covers only the lookups that follow.
                  LogRecorder log;
                  problem += check_value(conf_get(PRODUCT_ROOT_D), "/opt/kcp");
                  problem += check_value(conf_cached_value(PRODUCT_ROOT_D), "/opt/kcp");
                  problem += check_value(conf_get(KELTO_MAILNAMES_D), "/var/qmail/mailnames");
                  if (conf_cached_value(KELTO_MAILNAMES_D) != nullptr) {
                      problem += "a default was cached";
                  }
                  return problem + check_log(log, {});
              }),
              "");
}

TEST(ConfFile, LookupByName)
{
    EXPECT_EQ(in_child([] {
                  write_conf("PRODUCT_ROOT_D /opt/kcp\nMY_OWN_VARIABLE x\n");
                  // A lookup by name takes the file's value first, and otherwise the compile-time
                  // default of that name, including the entry at index 0.
                  std::string problem = check_value(conf_get_by_name("PRODUCT_ROOT_D"), "/opt/kcp");
                  problem += check_value(conf_get_by_name("HTTPD_SERVICE"), "apache2");
                  problem += check_value(conf_get_by_name("_MIN_POSSIBLE_KCP_CONF_VAR_NAME"),
                                         "_MIN_POSSIBLE_KCP_CONF_VAR_VALUE");
                  problem += check_value(conf_file_value("MY_OWN_VARIABLE"), "x");
                  // Neither a variable only the file defines nor the upper bound
                  // can be read by name.
                  for (const char *name : {"MY_OWN_VARIABLE", "_MAX_POSSIBLE_KCP_CONF_VAR_NAME", "product_root_d"}) {
                      // The sentinel makes a lookup that never ran distinguishable from one that
                      // returned a value.
                      const char *value = "not called";
                      errno = 0;
                      // A failed lookup by name writes the same message to both stderr and stdout
                      // and returns nullptr. A lower-case name fails too, as does the upper bound,
                      // even though it has a default.
                      kcptest::Captured shown = kcptest::capture_std_streams([&] { value = conf_get_by_name(name); });
                      const std::string message = "variable '" + std::string(name) +
                                                  "' isn't found neither in /etc/kcp/kcp.conf nor in compile-time "
                                                  "defaults\n";
                      if (value != nullptr || shown.err != message || shown.out != message) {
                          problem += std::string(name) + ": [" + shown.err + "] [" + shown.out + "]";
                      }
                  }
                  return problem;
              }),
              "");
}
