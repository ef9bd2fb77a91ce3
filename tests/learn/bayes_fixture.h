// Bayes stores filled by the real SpamAssassin on the host, in the test's
// own temporary directory: sa-learn with --dbpath, and a spamd of the
// test's own that accepts learning (--allow-tell) on a socket in that
// directory, keeping each user's store in a directory of its own as the
// panel's spamd keeps a mailbox's. Neither reads a configuration of the
// host's but SpamAssassin's installed site directory; HOME is the test's.
#pragma once

#include "bayes_store.h"
#include "kelto/spawn.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

std::ostream &operator<<(std::ostream &out, const BayesCounts &counts);
std::ostream &operator<<(std::ostream &out, const BayesStoreRead &read);

namespace kcptest {

struct CommandResult {
    int status = -1;  // the exit code, -1 for any other end
    std::string out;
    std::string err;
};

// Runs argv (argv[0] an absolute path) with standard input inherited, HOME
// set to home and LANG=C, and collects what it writes.
CommandResult run_command(const std::string &home, const std::vector<std::string> &argv);

// Starts argv (argv[0] an absolute path) with standard input and output on
// /dev/null; a start that fails fails the test and gives a child of pid -1.
kelto::Child start_command(const std::vector<std::string> &argv);

// Writes count messages into dir (made when missing), each of its own words
// and Message-ID (kind and number in it), and gives their paths.
std::vector<std::string> write_messages(const std::string &dir, const std::string &kind, int count);

// sa-learn --dbpath dbpath with args; a failure fails the test.
void sa_learn(const std::string &home, const std::string &dbpath, std::vector<std::string> args);

// The counts that sa-learn --dbpath dbpath --dump magic prints.
BayesCounts dumped_counts(const std::string &home, const std::string &dbpath);

// A spamd that accepts learning, started in dir (which spamd's user must be
// able to pass through), stopped at the end.
class LearningSpamd {
public:
    explicit LearningSpamd(const std::string &dir);
    ~LearningSpamd();
    LearningSpamd(const LearningSpamd &) = delete;
    LearningSpamd &operator=(const LearningSpamd &) = delete;

    // Whether it came up; its log says why not.
    bool running() const { return spamd_.has_value(); }
    std::string log_text() const;

    // The directory where it keeps user's store, made and given to spamd's
    // user.
    std::string store_dir(const std::string &user) const;
    // spamc -L spam|ham for user with the message at file as its input: the
    // exit status.
    int learn(const std::string &user, const char *type, const std::string &file) const;
    // Starts a shell loop that teaches user every file as type, one spamc
    // at a time; it ends with status 0 when every one was learned.
    kelto::Child learn_in_background(const std::string &user, const char *type,
                                     const std::vector<std::string> &files) const;

private:
    std::string dir_;
    std::string socket_;
    std::optional<kelto::Child> spamd_;
};

}  // namespace kcptest
