/*
 * Runs spam-hook inside the test sandbox and checks what it leaves behind. run_hook and
 * run_hook_with_stdout turn a HookCall into RunOptions through options_for, which by default adds
 * binds of the spamc and deliverquota doubles over the installed programs. The run's syslog
 * records are then split by severity: info is the single audit line, and everything else is an
 * error record that must come from the hook at facility mail. The remaining helpers read the
 * sandbox after a run: the user's Spam folder and the files the doubles record.
 */
#include "hook_fixture.h"

#include "kelto/fixed_paths.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <syslog.h>

namespace kcptest {

namespace {

// The double binds are appended after the caller's own bind_over entries, so with doubles on they
// come last for /usr/bin/spamc and /usr/bin/deliverquota.
RunOptions options_for(const HookCall &call, std::vector<std::string> argv)
{
    RunOptions options;
    options.argv = std::move(argv);
    options.input = call.input;
    options.input_is_pipe = call.input_is_pipe;
    options.env = call.env;
    options.spamd = call.spamd;
    options.bind_over = call.bind_over;
    if (call.doubles) {
        options.bind_over.emplace_back(double_path("spamc"), "/usr/bin/spamc");
        options.bind_over.emplace_back(double_path("deliverquota"), "/usr/bin/deliverquota");
    }
    return options;
}

// On a mismatch the record text is streamed out, so the failure shows what was logged; the pid
// only has to be positive.
void expect_record_from_hook(const SyslogRecord &record, int severity)
{
    EXPECT_EQ(record.ident, "spam_hook") << record.text;
    EXPECT_EQ(record.facility, LOG_MAIL) << record.text;
    EXPECT_EQ(record.severity, severity) << record.text;
    EXPECT_GT(record.pid, 0);
}

// The run's failure records: everything but the audit line.
std::vector<SyslogRecord> error_records(const RunResult &result)
{
    std::vector<SyslogRecord> records;
    for (const auto &record : result.syslog) {
        // Any severity other than LOG_INFO counts as an error record and must be exactly LOG_ERR,
        // so a warning fails the check instead of being skipped.
        if (record.severity != LOG_INFO) {
            expect_record_from_hook(record, LOG_ERR);
            records.push_back(record);
        }
    }
    return records;
}

}  // namespace

RunResult HookTest::run_hook(const HookCall &call)
{
    // argv[0] is the installed hook path; an empty args vector runs the hook with no arguments.
    std::vector<std::string> argv{kelto::kSpamHookPath};
    argv.insert(argv.end(), call.args.begin(), call.args.end());
    return sandbox_.run(options_for(call, argv));
}

RunResult HookTest::run_hook_with_stdout(const HookCall &call, const std::string &stdout_path)
{
    // With sh -c, the word after the script becomes $0 and call.args become "$@", so the shell
    // redirects and then execs the hook in place. stdout_path goes into the script unquoted, so it
    // must contain no shell metacharacters, as "/dev/full" does not.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" > " + stdout_path, kelto::kSpamHookPath};
    argv.insert(argv.end(), call.args.begin(), call.args.end());
    return sandbox_.run(options_for(call, argv));
}

void HookTest::expect_hook_log(const RunResult &result, const std::vector<std::string> &texts)
{
    std::vector<std::string> seen;
    for (const auto &record : error_records(result)) {
        seen.push_back(record.text);
    }
    // Comparing whole vectors checks count and order together, so an empty texts list asserts that
    // no error was logged.
    EXPECT_EQ(seen, texts);
}

void HookTest::expect_hook_log_matching(const RunResult &result, const std::vector<std::string> &patterns)
{
    const std::vector<SyslogRecord> records = error_records(result);
    // ASSERT leaves before the loop when the counts differ, so records[i] is never read past the
    // end.
    ASSERT_EQ(records.size(), patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_TRUE(std::regex_match(records[i].text, std::regex(patterns[i])))
            << records[i].text << " !~ " << patterns[i];
    }
}

void HookTest::expect_audit(const RunResult &result, const std::string &verdict, const std::string &action,
                            const std::string &size, const std::string &recipient)
{
    ASSERT_FALSE(result.syslog.empty()) << "no audit line";
    std::size_t audits = 0;
    for (const auto &record : result.syslog) {
        audits += record.severity == LOG_INFO ? 1 : 0;
    }
    EXPECT_EQ(audits, 1u) << "exactly one audit line per message";
    const SyslogRecord &last = result.syslog.back();
    expect_record_from_hook(last, LOG_INFO);
    const std::string pattern = "recipient=" + recipient + " verdict=" + verdict + " action=" + action +
                                " size=" + size + R"( spamc_ms=\d+)";
    EXPECT_TRUE(std::regex_match(last.text, std::regex(pattern))) << last.text << " !~ " << pattern;
}

void HookTest::expect_no_audit(const RunResult &result)
{
    for (const auto &record : result.syslog) {
        EXPECT_NE(record.severity, LOG_INFO) << "unexpected audit line: " << record.text;
    }
}

std::vector<std::string> HookTest::spam_folder_messages() const
{
    std::vector<std::string> messages;
    // Only new/ is read, in list_dir's order.
    const std::string new_dir = std::string(kUserSpamFolder) + "/new";
    for (const auto &name : sandbox_.list_dir(new_dir)) {
        messages.push_back(sandbox_.read_file(new_dir + "/" + name));
    }
    return messages;
}

void HookTest::make_user_maildir()
{
    // Makes the tmp, new and cur subdirectories with mode 0700; without them the real deliverquota
    // has no folder to file into.
    for (const char *sub : {"/tmp", "/new", "/cur"}) {
        sandbox_.make_dir(std::string(kUserSpamFolder) + sub, 0700);
    }
}

std::string HookTest::recorded(const std::string &name) const
{
    std::ifstream in(sandbox_.double_dir() + "/" + name, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

bool HookTest::recorded_exists(const std::string &name) const
{
    // A zero-length record still counts as present here, whereas recorded cannot tell an empty
    // record from an absent one.
    struct stat st {};
    return stat((sandbox_.double_dir() + "/" + name).c_str(), &st) == 0;
}

}  // namespace kcptest
