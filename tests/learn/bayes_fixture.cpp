#include "bayes_fixture.h"

#include "kelto/exec_capture.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

std::ostream &operator<<(std::ostream &out, const BayesCounts &counts)
{
    return out << "{spam " << counts.nspam << ", ham " << counts.nham << ", tokens " << counts.ntokens << "}";
}

std::ostream &operator<<(std::ostream &out, const BayesStoreRead &read)
{
    static const char *const kStates[] = {"read", "absent", "unusable", "failed"};
    out << kStates[static_cast<int>(read.state)];
    if (read.state == BayesStoreRead::State::read) {
        out << " " << read.counts;
    }
    return read.problem.empty() ? out : out << " (" << read.problem << ")";
}

namespace kcptest {

namespace {

constexpr char kSaLearn[] = "/usr/bin/sa-learn";
constexpr char kSpamd[] = "/usr/sbin/spamd";
constexpr char kSpamc[] = "/usr/bin/spamc";
constexpr char kSpamdUser[] = "debian-spamd";
constexpr int kSpamdStartSeconds = 60;

std::vector<char *> c_argv(std::vector<std::string> &argv)
{
    std::vector<char *> pointers;
    for (std::string &arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void give_to_spamd(const std::string &path)
{
    const passwd *spamd = getpwnam(kSpamdUser);
    ASSERT_NE(spamd, nullptr) << kSpamdUser << " is no user here";
    ASSERT_EQ(chown(path.c_str(), spamd->pw_uid, spamd->pw_gid), 0) << path;
}

// Words of a made-up language: every message of its own mix of them, so
// each one teaches tokens of its own.
std::string word(unsigned long n)
{
    static const char *const kSyllables[] = {"ka", "lo", "mi", "ne", "su", "ra", "to", "vi", "pe", "do", "gu", "ze"};
    std::string text;
    do {
        // Writes N in base 12, least significant digit first, one syllable per digit: 13 gives
        // "lo" then "lo", so "lolo", and 0 gives a single "ka".
        text += kSyllables[n % std::size(kSyllables)];
        n /= std::size(kSyllables);
    } while (n != 0);
    return text;
}

}  // namespace

CommandResult run_command(const std::string &home, const std::vector<std::string> &argv)
{
    std::vector<std::string> full = {"/usr/bin/env", "HOME=" + home, "LANG=C"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char *> pointers = c_argv(full);
    std::optional<std::string> out;
    std::optional<std::string> err;
    CommandResult result;
    result.status = fork_execv_getouterr(out, err, pointers[0], pointers.data());
    result.out = out.value_or("");
    result.err = err.value_or("");
    return result;
}

kelto::Child start_command(const std::vector<std::string> &argv)
{
    std::vector<std::string> copy = argv;
    std::vector<char *> pointers = c_argv(copy);
    kelto::SpawnPlan plan;
    plan.path = pointers[0];
    plan.argv = pointers.data();
    plan.slots = {kelto::ChildSlot::dev_null(), kelto::ChildSlot::dev_null(), kelto::ChildSlot::inherit()};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        ADD_FAILURE() << argv[0] << " could not be started: " << strerror(started.error);
        return kelto::Child(-1, {});
    }
    return std::move(*started.child);
}

std::vector<std::string> write_messages(const std::string &dir, const std::string &kind, int count)
{
    (void)mkdir(dir.c_str(), 0755);
    std::vector<std::string> paths;
    unsigned long state = std::hash<std::string>{}(kind);
    for (int n = 1; n <= count; ++n) {
        const std::string id = kind + std::to_string(n);
        std::ostringstream text;
        text << "From: Sender " << id << " <sender-" << id << "@example.net>\n"
             << "To: someone@example.com\n"
             << "Subject: " << kind << " number " << n << "\n"
             << "Date: Fri, 11 Dec 2026 10:00:00 +0000\n"
             << "Message-ID: <" << id << "@example.net>\n\n";
        for (int w = 0; w < 120; ++w) {
            state = state * 6364136223846793005UL + 1442695040888963407UL;
            text << word((state >> 33) % 4000) << (w % 12 == 11 ? ".\n" : " ");
        }
        paths.push_back(dir + "/" + std::to_string(n));
        std::ofstream(paths.back()) << text.str();
    }
    return paths;
}

void sa_learn(const std::string &home, const std::string &dbpath, std::vector<std::string> args)
{
    args.insert(args.begin(), {kSaLearn, "--dbpath", dbpath});
    const CommandResult result = run_command(home, args);
    EXPECT_EQ(result.status, 0) << "sa-learn failed:\n" << result.out << result.err;
}

BayesCounts dumped_counts(const std::string &home, const std::string &dbpath)
{
    const CommandResult result = run_command(home, {kSaLearn, "--dbpath", dbpath, "--dump", "magic"});
    EXPECT_EQ(result.status, 0) << result.err;
    // "0.000          0         26          0  non-token data: ntokens"
    BayesCounts counts;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string unused, value, rest;
        words >> unused >> unused >> value;
        std::getline(words, rest);
        if (rest.ends_with("non-token data: nspam")) {
            counts.nspam = std::stoll(value);
        } else if (rest.ends_with("non-token data: nham")) {
            counts.nham = std::stoll(value);
        } else if (rest.ends_with("non-token data: ntokens")) {
            counts.ntokens = std::stoll(value);
        }
    }
    return counts;
}

LearningSpamd::LearningSpamd(const std::string &dir) : dir_(dir), socket_(dir + "/spamd.sock")
{
    // Its helpers' HOME, where it makes its own .spamassassin, is the
    // test's too.
    const std::string home = dir_ + "/spamd-home";
    EXPECT_EQ(mkdir(dir_.c_str(), 0755), 0);
    EXPECT_EQ(mkdir((dir_ + "/users").c_str(), 0755), 0);
    EXPECT_EQ(mkdir(home.c_str(), 0755), 0);
    give_to_spamd(home);
    std::vector<std::string> argv = {kSpamd,
                                     "-L",  // local tests only: nothing goes to the network
                                     "-x",
                                     "--allow-tell",
                                     "--socketpath=" + socket_,
                                     "--virtual-config-dir=" + dir_ + "/users/%u",
                                     "-u",
                                     kSpamdUser,
                                     "-H",
                                     home,
                                     "--max-children=1",
                                     "-s",
                                     "stderr"};
    std::vector<char *> pointers = c_argv(argv);
    const kelto::UniqueFd log(open((dir_ + "/spamd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    kelto::SpawnPlan plan;
    plan.path = kSpamd;
    plan.argv = pointers.data();
    plan.slots = {kelto::ChildSlot::dev_null(), kelto::ChildSlot::from(log.get()), kelto::ChildSlot::from(log.get())};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        ADD_FAILURE() << "spamd could not be started: " << strerror(started.error);
        return;
    }
    for (int tenth = 0; tenth < kSpamdStartSeconds * 10; ++tenth) {
        struct stat st;
        if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            spamd_ = std::move(started.child);
            return;
        }
        if (started.child->try_wait()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "spamd did not come up:\n" << log_text();
}

LearningSpamd::~LearningSpamd()
{
    if (spamd_) {
        (void)kill(spamd_->pid(), SIGTERM);
        (void)spamd_->wait();
    }
}

std::string LearningSpamd::log_text() const
{
    std::ifstream in(dir_ + "/spamd.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LearningSpamd::store_dir(const std::string &user) const
{
    const std::string dir = dir_ + "/users/" + user;
    if (mkdir(dir.c_str(), 0755) == 0) {
        give_to_spamd(dir);
    }
    return dir;
}

kelto::Child LearningSpamd::learn_in_background(const std::string &user, const char *type,
                                                const std::vector<std::string> &files) const
{
    (void)store_dir(user);
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string("for f; do ") + kSpamc + " -U '" + socket_ + "' -u " + user +
                                         " -L " + type + " < \"$f\" >/dev/null || exit 1; done",
                                     "sh"};
    argv.insert(argv.end(), files.begin(), files.end());
    return start_command(argv);
}

int LearningSpamd::learn(const std::string &user, const char *type, const std::string &file) const
{
    kelto::Child child = learn_in_background(user, type, {file});
    return child.pid() > 0 ? child.wait().result() : -1;
}

}  // namespace kcptest
