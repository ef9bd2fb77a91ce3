// Running the installed spam-learn in a sandbox against a private MariaDB
// server holding the panel database, with the real spamd (started by the
// sievectl stand-in, which gives it --allow-tell and the mailboxes'
// SpamAssassin directories) and the real spamc, whose every start is
// counted by a wrapper around it.
#pragma once

#include "mariadb_server.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kcptest {

inline constexpr char kLearnPath[] = "/usr/local/kcp/admin/sbin/spam-learn";
inline constexpr char kMailnames[] = "/var/qmail/mailnames";

// Which spamd answers on the socket during a run.
enum class Spamd {
    learning,  // the stand-in's: --allow-tell, stores in the mailboxes' directories
    no_tell,   // a spamd started without --allow-tell
    none,      // nothing listens
};

// What the filter left in a message's header.
enum class Trace {
    none,    // nothing: never scanned, or filed by the hook as received
    passed,  // X-Spam-Status: No, ...: scanned and passed as clean
    marked,  // X-Spam-Flag: YES and X-Spam-Status: Yes, ...: scanned and marked as spam
};

// A message of the corpus with the filter's trace.
std::string message(const std::string &id, Trace trace = Trace::none);

// A Bayes store's message counts, as sa-learn --dump magic reads them.
struct BayesCounts {
    long spam = 0;
    long ham = 0;
    bool operator==(const BayesCounts &) const = default;
};
std::ostream &operator<<(std::ostream &out, const BayesCounts &counts);

class LearnTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static MariadbServer &db() { return *server_; }
    void sql(const std::string &statements) const { (void)server_->execute(statements); }

    // Runs the installed spam-learn with args. kill_at_call > 0: the spamc
    // wrapper kills spam-learn at that start of spamc, before spamc runs.
    // Before each spamc, the wrapper sources /var/lib/kcp-standins/
    // spamc.before when there is one (set_spamc_before), with $n the number
    // of the start and spamc's arguments as "$@".
    RunResult learn(const std::vector<std::string> &args = {}, Spamd spamd = Spamd::learning, int kill_at_call = 0);
    // Runs a shell script in the sandbox with a learning spamd.
    RunResult with_learning_spamd(const std::string &script);
    // Shell code for the spamc wrapper to run before each spamc; "" for none.
    void set_spamc_before(const std::string &code);
    // SpamAssassin's site settings in every later run: a file of text bound
    // over /etc/spamassassin/local.cf, which the stand-in's spamd reads (it
    // seeds its site directory from there) and so does --report.
    void set_site_settings(const std::string &text);

    // The mailbox's directory, Maildir with inbox, the Spam folder and
    // .NotSpam, and its SpamAssassin directory owned by spamd's user, as
    // the stand-in sievectl leaves it.
    void make_mailbox(const std::string &address);
    static std::string mailbox_dir(const std::string &address);
    // Writes a message file at Maildir/<folder>/<sub>/<file> ("" folder: the inbox).
    void put(const std::string &address, const std::string &folder, const std::string &file,
             const std::string &content);
    // Renames within the mailbox's Maildir (paths relative to it).
    void move(const std::string &address, const std::string &from, const std::string &to);

    // The spamc command lines of this sandbox's runs so far, sorted.
    std::vector<std::string> spamc_calls() const;
    BayesCounts bayes(const std::string &address);
    // The token count of the mailbox's store, as sa-learn --dump magic reads it.
    long bayes_tokens(const std::string &address);
    // The memory spam-learn keeps for the mailbox; "" when there is none.
    std::string memory(const std::string &address) const;
    // Every entry of /var/qmail and /etc/kcp with type, owner, mode, size,
    // times, inode and link target.
    std::string tree_listing();

    // The syslog records of a run, as "PRIORITY TEXT" for spam_learn's.
    static std::vector<std::string> logged(const RunResult &result);
    static std::string describe(const RunResult &result);
    // Standard error with the "spam_learn[PID]: " that syslog puts before
    // each logged line taken away.
    static std::string errors(const RunResult &result);

    Sandbox sandbox_;

private:
    // sa-learn --dump magic of the mailbox's store; "" when it has none.
    std::string dump_magic(const std::string &address);
    std::string script(const std::string &name, const std::string &body);
    // A run with the database, the stand-ins and the counting wrapper
    // bound over spamc.
    RunOptions counted_spamc();

    std::vector<std::pair<std::string, std::string>> binds_;
    static std::unique_ptr<MariadbServer> server_;
};

}  // namespace kcptest
