// Running the installed spam-hook in a sandbox of its own.
#pragma once

#include "sandbox.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace kcptest {

inline constexpr char kRecipient[] = "user@example.com";
inline constexpr char kSpoolDir[] = "/usr/local/kcp/handlers/spool";
inline constexpr char kUserSpamFolder[] = "/var/qmail/mailnames/example.com/user/Maildir/.Spam";

struct HookCall {
    std::vector<std::string> args;  // argv[1..]
    std::string input = "From: a@example.net\nSubject: hello\n\nHi there.\n";
    bool input_is_pipe = false;
    std::map<std::string, std::string> env = {{"DELIVERED_TO", kRecipient}};
    bool doubles = true;  // spamc and deliverquota doubles; false: the real ones
    bool spamd = false;
    std::vector<std::pair<std::string, std::string>> bind_over;
};

class HookTest : public testing::Test {
protected:
    RunResult run_hook(const HookCall &call);
    // Runs the hook with its standard output sent to path inside the sandbox.
    RunResult run_hook_with_stdout(const HookCall &call, const std::string &stdout_path);

    // Every syslog record but the audit line came from the hook at facility
    // mail, priority err, and the texts are exactly these, in order.
    static void expect_hook_log(const RunResult &result, const std::vector<std::string> &texts);
    // The same with each text matched as a regular expression.
    static void expect_hook_log_matching(const RunResult &result, const std::vector<std::string> &patterns);
    // The run's one audit line (facility mail, priority info) came last and
    // says this; recipient and size are regular expressions.
    static void expect_audit(const RunResult &result, const std::string &verdict, const std::string &action,
                             const std::string &size, const std::string &recipient = "user@example\\.com");
    // A run that ended before it knew the recipient logs no audit line.
    static void expect_no_audit(const RunResult &result);

    std::vector<std::string> spool_files() const { return sandbox_.list_dir(kSpoolDir); }
    // Messages delivered into the user's .Spam/new, by content.
    std::vector<std::string> spam_folder_messages() const;
    void make_user_maildir();
    std::string recorded(const std::string &name) const;  // a double's record, "" if absent
    bool recorded_exists(const std::string &name) const;

    Sandbox sandbox_;
};

}  // namespace kcptest
