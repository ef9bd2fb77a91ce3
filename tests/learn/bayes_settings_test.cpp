// The Bayes minimums: configuration lines read as SpamAssassin's own parser
// reads them (each case checked against it), the site directory's files in
// SpamAssassin's order, and a mailbox's user_prefs as its user left it.
#include "bayes_fixture.h"
#include "bayes_settings.h"
#include "capture.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

std::ostream &operator<<(std::ostream &out, const BayesMinimums &minimums)
{
    return out << "{spam " << minimums.spam << ", ham " << minimums.ham << "}";
}

namespace kcptest {
namespace {

constexpr long long kMax = LLONG_MAX;

// Prints SpamAssassin's two settings after it parsed each file as its
// whole configuration.
constexpr char kSpamAssassinReads[] = R"PERL(
use Mail::SpamAssassin;
for my $file (@ARGV) {
  open my $in, '<', $file or die "$file: $!"; local $/; my $text = <$in>; close $in;
  my $sa = Mail::SpamAssassin->new({config_text => $text, local_tests_only => 1, dont_copy_prefs => 1});
  $sa->init(0);
  print "$file $sa->{conf}->{bayes_min_spam_num} $sa->{conf}->{bayes_min_ham_num}\n";
  $sa->finish();
}
)PERL";

// The smallest count that SpamAssassin's value of a minimum lets through:
// it leaves Bayes out while a count is below the value.
long long count_meeting(const std::string &value)
{
    const long double number = std::strtold(value.c_str(), nullptr);
    if (number <= 0) {
        return 0;
    }
    return number >= static_cast<long double>(kMax) ? kMax : static_cast<long long>(std::ceil(number));
}

struct SettingsCase {
    const char *text;
    BayesMinimums minimums;
    // Whether SpamAssassin's parser, given the text alone, agrees: a few
    // lines hang on what only the running spamd knows.
    bool as_spamassassin = true;
};

const std::vector<SettingsCase> &settings_cases()
{
    static const std::vector<SettingsCase> cases = {
        {"", {200, 200}},
        {"bayes_min_spam_num 10\nbayes_min_ham_num 20\n", {10, 20}},
        {"  \tbayes_min_spam_num\t 10  \r\nbayes_min_ham_num 20", {10, 20}},
        {"BAYES_MIN_SPAM_NUM 10\nBayes-Min-Ham-Num 20\n", {10, 20}},
        {"bayes_min_spam_num 10 # ten of them\n# bayes_min_ham_num 20\n", {10, 200}},
        {"bayes_min_spam_num 10\nbayes_min_spam_num 30\n", {30, 200}},
        // What SpamAssassin takes for no number leaves the setting as it was.
        {"bayes_min_spam_num 10\nbayes_min_spam_num many\n", {10, 200}},
        {"bayes_min_spam_num\nbayes_min_ham_num 10 20\n", {200, 200}},
        {"bayes_min_spam_num 1e3\nbayes_min_ham_num .5\n", {200, 200}},
        {"bayes_min_spam_num 10\\#\n", {200, 200}},
        {"bayes_min_spam_num 0x10\n", {200, 200}},
        {"bayes_min_spam_numx 10\nx_bayes_min_ham_num 20\nbayes_min_spam 5\n", {200, 200}},
        // What it takes for a number, as the count it asks for.
        {"bayes_min_spam_num +15\nbayes_min_ham_num 10.\n", {15, 10}},
        {"bayes_min_spam_num 10.5\nbayes_min_ham_num 10.0\n", {11, 10}},
        {"bayes_min_spam_num -5\nbayes_min_ham_num 0\n", {0, 0}},
        {"bayes_min_spam_num 99999999999999999999999\n", {kMax, 200}},
        // Conditions that hold, and their else branches.
        {"if (version >= 3.000000)\nbayes_min_spam_num 10\nelse\nbayes_min_spam_num 20\nendif\n", {10, 200}},
        {"loadplugin Mail::SpamAssassin::Plugin::Bayes\n"
         "ifplugin Mail::SpamAssassin::Plugin::Bayes\n  bayes_min_ham_num 7\nendif\n",
         {200, 7}},
        {"if (version >= 3.000000)\nelse\n if (version >= 3.000000)\n bayes_min_spam_num 5\n endif\n"
         "else\nbayes_min_ham_num 6\nendif\nbayes_min_ham_num 9\n",
         {200, 9}},
        // An else or endif without its if is a bad line, skipped.
        {"else\nbayes_min_spam_num 5\nendif\nbayes_min_ham_num 6\n", {5, 6}},
        {"lang de bayes_min_spam_num 5\n", {200, 200}},
        // Taken to hold, though no spamd may have the plugin loaded.
        {"ifplugin Mail::SpamAssassin::Plugin::NoSuchPlugin\nbayes_min_spam_num 5\nendif\n", {5, 200}, false},
        // spamd's language is not known here: such a line never counts.
        {"lang en bayes_min_spam_num 5\n", {200, 200}, false},
    };
    return cases;
}

TEST(BayesSettings, LinesCountAsSpamAssassinsParserReadsThem)
{
    for (const SettingsCase &c : settings_cases()) {
        EXPECT_EQ(apply_bayes_settings(BayesMinimums{}, c.text), c.minimums) << c.text;
    }
    // Applied on what was read before.
    EXPECT_EQ(apply_bayes_settings({5, 6}, "bayes_min_ham_num 9\nbayes_min_spam_num junk"), (BayesMinimums{5, 9}));
}

TEST(BayesSettings, SpamAssassinsOwnParserReadsTheCasesTheSameWay)
{
    TempDir temp;
    std::map<std::string, const SettingsCase *> files;
    std::vector<std::string> argv = {"/usr/bin/perl", "-e", kSpamAssassinReads};
    for (const SettingsCase &c : settings_cases()) {
        const std::string file = temp / std::to_string(files.size());
        std::ofstream(file) << c.text;
        files[file] = &c;
        argv.push_back(file);
    }
    const CommandResult result = run_command(temp.path(), argv);
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::size_t answered = 0;
    for (std::string file, spam, ham; lines >> file >> spam >> ham; ++answered) {
        const SettingsCase &c = *files.at(file);
        const BayesMinimums spamassassin{count_meeting(spam), count_meeting(ham)};
        if (c.as_spamassassin) {
            EXPECT_EQ(spamassassin, c.minimums) << c.text << "\nSpamAssassin: " << spam << " " << ham;
        } else {
            EXPECT_NE(spamassassin, c.minimums) << c.text;
        }
    }
    EXPECT_EQ(answered, files.size()) << result.out << result.err;
}

TEST(BayesSettings, ReadyOnlyWithBothCountsAtTheirMinimums)
{
    struct ReadyCase {
        BayesCounts counts;
        BayesMinimums minimums;
        bool ready;
    };
    const ReadyCase cases[] = {
        {{200, 200, 5000}, {}, true},   {{199, 500, 5000}, {}, false},     {{500, 199, 5000}, {}, false},
        {{0, 0, 0}, {0, 0}, true},      {{10, 3, 100}, {10, 3}, true},     {{10, 3, 100}, {10, 4}, false},
        {{kMax, kMax, 1}, {kMax, kMax}, true},
    };
    for (const ReadyCase &c : cases) {
        EXPECT_EQ(bayes_ready(c.counts, c.minimums), c.ready) << c.counts << " " << c.minimums;
    }
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

TEST(BayesSettings, TheSiteDirectoryIsReadInSpamAssassinsOrder)
{
    TempDir site;
    // .pre files before .cf files, whatever their names; byte order, not
    // the locale's; the updates channel's file first; the suffix in any
    // letter case; other names, directories and FIFOs passed by.
    write_text(site / "zz.pre", "bayes_min_spam_num 1\nbayes_min_ham_num 1\n");
    write_text(site / "B.cf", "bayes_min_spam_num 30\n");
    write_text(site / "a.cf", "bayes_min_spam_num 40\n");
    write_text(site / "updates_spamassassin_org.cf", "bayes_min_ham_num 5\n");
    write_text(site / "LOCAL.CF", "bayes_min_ham_num 2\n");
    write_text(site / "local.cf.bak", "bayes_min_ham_num 99\n");
    write_text(site / "notes.txt", "bayes_min_ham_num 98\n");
    ASSERT_EQ(mkdir((site / "dir.cf").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((site / "fifo.cf").c_str(), 0600), 0);
    // A link is followed, as SpamAssassin follows it; one to nothing is
    // passed by.
    TempDir elsewhere;
    write_text(elsewhere / "kept.cf", "bayes_min_ham_num 12\n");
    ASSERT_EQ(symlink((elsewhere / "kept.cf").c_str(), (site / "c.cf").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere / "gone.cf").c_str(), (site / "d.cf").c_str()), 0);

    // After zz.pre and updates_spamassassin_org.cf: B.cf, LOCAL.CF, a.cf, c.cf.
    BayesMinimumsRead read = site_bayes_minimums_in(site.path().c_str());
    EXPECT_EQ(read.minimums, (BayesMinimums{40, 12}));
    EXPECT_EQ(read.problems, std::vector<std::string>{});

    read = site_bayes_minimums_in((site / "missing").c_str());
    EXPECT_EQ(read.minimums, BayesMinimums{});
    EXPECT_EQ(read.problems, std::vector<std::string>{site / "missing" + " cannot be listed: No such file or directory"});
}

TEST(BayesSettings, UserPrefsCountOnlyWhenItIsAFileOfSaneSize)
{
    const BayesMinimums site{10, 20};
    struct UserCase {
        const char *name;
        std::function<void(const std::string &dir)> make;
        BayesMinimums minimums;
        std::vector<std::string> problems;
    };
    const std::string settings = "bayes_min_ham_num 3\n";
    const auto prefs = [](std::string text) {
        return [text](const std::string &dir) { write_text(dir + "/user_prefs", text); };
    };
    TempDir elsewhere;
    write_text(elsewhere / "prefs", settings);
    const std::vector<UserCase> cases = {
        {"none", [](const std::string &) {}, site, {}},
        {"a file", prefs(settings), {10, 3}, {}},
        {"the largest file read", prefs(settings + std::string(kUserPrefsLimit - settings.size(), '#')), {10, 3}, {}},
        {"a larger file", prefs(settings + std::string(kUserPrefsLimit, '#')), site,
         {"user_prefs is larger than 1048576 bytes"}},
        {"a link",
         [&](const std::string &dir) {
             EXPECT_EQ(symlink((elsewhere / "prefs").c_str(), (dir + "/user_prefs").c_str()), 0);
         },
         site, {"user_prefs is a link"}},
        {"a directory", [](const std::string &dir) { EXPECT_EQ(mkdir((dir + "/user_prefs").c_str(), 0755), 0); }, site,
         {"user_prefs is no regular file"}},
        {"a FIFO", [](const std::string &dir) { EXPECT_EQ(mkfifo((dir + "/user_prefs").c_str(), 0600), 0); }, site,
         {"user_prefs is no regular file"}},
    };
    for (const UserCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir mailbox;
        c.make(mailbox.path());
        const kelto::UniqueFd dir(open(mailbox.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir.valid());
        const BayesMinimumsRead read = user_bayes_minimums(dir.get(), site);
        EXPECT_EQ(read.minimums, c.minimums);
        EXPECT_EQ(read.problems, c.problems);
    }
}

}  // namespace
}  // namespace kcptest
