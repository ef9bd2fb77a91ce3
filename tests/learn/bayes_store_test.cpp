// A mailbox's Bayes store read without SpamAssassin: the counts of stores
// that the real SpamAssassin filled, against sa-learn's own dump; files
// named bayes_toks that are no store it can use; SpamAssassin's locks; and
// reads while spamd or sa-learn write the store.
#include "bayes_fixture.h"
#include "bayes_store.h"
#include "capture.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kcptest {
namespace {

using State = BayesStoreRead::State;

kelto::UniqueFd open_dir(const std::string &path)
{
    kelto::UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(dir.valid()) << path;
    return dir;
}

BayesStoreRead read_store(const std::string &path)
{
    return read_bayes_store(open_dir(path).get());
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a Berkeley DB file as SpamAssassin does, through Perl's DB_File:
// type "hash" or "btree", pairs "key=value" where a key's leading "@"
// stands for the magic keys' prefix.
constexpr char kWriteDb[] = R"PERL(
my ($file, $type, @pairs) = @ARGV;
tie my %db, 'DB_File', $file, O_RDWR|O_CREAT, 0600, ($type eq 'btree' ? $DB_BTREE : $DB_HASH) or die "$file: $!";
for (@pairs) { my ($key, $value) = split /=/, $_, 2; $key =~ s/^\@/\015\001\007\011\003/; $db{$key} = $value; }
untie %db or die "$file: $!";
)PERL";

class BayesStoreTest : public testing::Test {
protected:
    std::string home() const { return temp_.path(); }

    // A store that sa-learn filled with spam and ham messages, in a
    // directory of its own; none at all is a store sa-learn --sync made.
    std::string filled_store(const std::string &name, int spam, int ham)
    {
        const std::string dir = temp_ / name;
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::vector<std::string> spams = write_messages(temp_ / "spam", "spam", spam);
        const std::vector<std::string> hams = write_messages(temp_ / "ham", "ham", ham);
        if (spam > 0) {
            std::vector<std::string> args = {"--spam"};
            args.insert(args.end(), spams.begin(), spams.end());
            sa_learn(home(), dir, args);
        }
        if (ham > 0) {
            std::vector<std::string> args = {"--ham"};
            args.insert(args.end(), hams.begin(), hams.end());
            sa_learn(home(), dir, args);
        }
        if (spam == 0 && ham == 0) {
            sa_learn(home(), dir, {"--sync"});
        }
        return dir;
    }

    void write_db(const std::string &file, const char *type, const std::vector<std::string> &pairs)
    {
        std::vector<std::string> argv = {"/usr/bin/perl", "-MDB_File", "-MFcntl", "-e", kWriteDb, file, type};
        argv.insert(argv.end(), pairs.begin(), pairs.end());
        const CommandResult result = run_command(home(), argv);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    TempDir temp_;
};

// Points the next-page link of every hash page of the database at path at
// the page itself (libdb 5.3's page header: next_pgno at byte 16, the page
// type at byte 25; the page size in the meta page at byte 20).
void loop_hash_pages(const std::string &path)
{
    std::string bytes = file_text(path);
    ASSERT_GE(bytes.size(), 24u);
    std::uint32_t page_size = 0;
    memcpy(&page_size, bytes.data() + 20, sizeof page_size);
    ASSERT_GE(page_size, 512u);
    constexpr unsigned char kHashUnsorted = 2;
    constexpr unsigned char kHash = 13;
    int looped = 0;
    for (std::uint32_t page = 1; (page + 1) * std::size_t{page_size} <= bytes.size(); ++page) {
        char *header = bytes.data() + page * std::size_t{page_size};
        const unsigned char type = static_cast<unsigned char>(header[25]);
        if (type == kHashUnsorted || type == kHash) {
            memcpy(header + 16, &page, sizeof page);
            ++looped;
        }
    }
    ASSERT_GT(looped, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(BayesStoreTest, CountsAreTheOnesSaLearnDumps)
{
    struct Filled {
        const char *name;
        int spam;
        int ham;
    };
    // From a store created before anything was learned to one of many
    // pages.
    const Filled stores[] = {{"created", 0, 0}, {"one-spam", 1, 0}, {"few", 3, 2}, {"hundreds", 150, 120}};
    for (const Filled &filled : stores) {
        SCOPED_TRACE(filled.name);
        const std::string dir = filled_store(filled.name, filled.spam, filled.ham);
        const BayesStoreRead read = read_store(dir);
        ASSERT_EQ(read.state, State::read) << read;
        EXPECT_EQ(read.counts, dumped_counts(home(), dir));
        EXPECT_EQ(read.counts.nspam, filled.spam);
        EXPECT_EQ(read.counts.nham, filled.ham);
        EXPECT_EQ(read.counts.ntokens > 0, filled.spam + filled.ham > 0) << read;
    }
}

TEST_F(BayesStoreTest, NoStoreIsAbsentAndALinkIsNeverFollowed)
{
    const std::string real = filled_store("real", 2, 1);
    const std::string dir = temp_ / "mailbox";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const BayesStoreRead none = read_store(dir);
    EXPECT_EQ(none.state, State::absent) << none;

    for (const std::string &target : {real + "/bayes_toks", dir + "/nowhere"}) {
        ASSERT_EQ(symlink(target.c_str(), (dir + "/bayes_toks").c_str()), 0);
        const BayesStoreRead link = read_store(dir);
        EXPECT_EQ(link.state, State::unusable) << target;
        EXPECT_EQ(link.problem, "is a link") << target;
        ASSERT_EQ(unlink((dir + "/bayes_toks").c_str()), 0);
    }
}

TEST_F(BayesStoreTest, WhatSpamAssassinCannotUseIsUnusableAndSaysWhy)
{
    const std::string real = filled_store("real", 3, 2) + "/bayes_toks";
    const std::string store_text = file_text(real);
    ASSERT_GT(store_text.size(), 8192u) << "a store of more than two pages, to be cut after two";
    std::string noise(20000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    }

    struct Foreign {
        const char *name;
        std::function<void(const std::string &)> make;  // makes the file at the path
        const char *problem;
    };
    const auto text = [](std::string content) {
        return [content](const std::string &path) { std::ofstream(path) << content; };
    };
    const auto db = [this](const char *type, std::vector<std::string> pairs) {
        return [this, type, pairs](const std::string &path) { write_db(path, type, pairs); };
    };
    const std::vector<Foreign> cases = {
        {"text", text("bayes_min_spam_num 10\n"), "is no Berkeley DB hash file"},
        {"empty", text(""), "is empty"},
        {"noise", text(noise), "is no Berkeley DB hash file"},
        {"cut in its meta page", text(store_text.substr(0, 100)), "is no Berkeley DB hash file"},
        {"cut within a page", text(store_text.substr(0, 5000)), "is no Berkeley DB hash file"},
        {"cut after a page", text(store_text.substr(0, 8192)), "is shorter than its database"},
        {"btree", db("btree", {"@DBVERSION=3", "@NSPAM=5", "@NHAM=5", "@NTOKENS=9"}), "is no Berkeley DB hash file"},
        {"hash of other keys", db("hash", {"spam=5", "ham=5"}), "holds no Bayes counts"},
        {"version 0 store", db("hash", {"**NSPAM=5", "**NHAM=5", "**NTOKENS=9"}), "holds no Bayes counts"},
        {"version 2 store", db("hash", {"@DBVERSION=2", "@NSPAM=5", "@NHAM=5"}), "is a version 2 Bayes store, not 3"},
        {"version no number", db("hash", {"@DBVERSION=three", "@NSPAM=5", "@NHAM=5"}),
         "holds a Bayes store version that is no number"},
        {"spam no number", db("hash", {"@DBVERSION=3", "@NSPAM=12abc", "@NHAM=5"}),
         "holds a spam count that is no number"},
        {"ham below zero", db("hash", {"@DBVERSION=3", "@NSPAM=5", "@NHAM=-1"}), "holds a ham count that is no number"},
        {"tokens in exponent", db("hash", {"@DBVERSION=3", "@NSPAM=5", "@NHAM=5", "@NTOKENS=1e5"}),
         "holds a token count that is no number"},
        {"spam beyond any count", db("hash", {"@DBVERSION=3", "@NSPAM=99999999999999999999", "@NHAM=5"}),
         "holds a spam count that is no number"},
        {"spam longer than any count", db("hash", {"@DBVERSION=3", "@NSPAM=" + std::string(40, '1'), "@NHAM=5"}),
         "holds a spam count that is no number"},
        {"spam without ham", db("hash", {"@DBVERSION=3", "@NSPAM=5", "@NTOKENS=9"}),
         "holds a spam count but no ham count"},
        {"a directory", [](const std::string &path) { EXPECT_EQ(mkdir(path.c_str(), 0755), 0); }, "is no regular file"},
        {"a FIFO", [](const std::string &path) { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }, "is no regular file"},
    };
    for (const Foreign &foreign : cases) {
        SCOPED_TRACE(foreign.name);
        const std::string dir = temp_ / ("foreign-" + std::to_string(&foreign - cases.data()));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        foreign.make(dir + "/bayes_toks");
        BayesStoreRead read;
        // libdb's own reports on a damaged file would go to standard error.
        const Captured output = capture_std_streams([&] { read = read_store(dir); });
        EXPECT_EQ(read.state, State::unusable) << read;
        EXPECT_EQ(read.problem, foreign.problem);
        EXPECT_EQ(output.out + output.err, "");
    }
}

// Every bucket's chain of pages leads back to itself: a lookup of a key
// that is not there goes round for ever. The reads run in a child of the
// test that ends with _exit: the thread given up is still going round when
// the process ends, holding what libdb allocated, which LeakSanitizer would
// count as lost at a normal exit.
TEST_F(BayesStoreTest, PagesLinkedIntoALoopAreGivenUpAndTheReaderGoesOn)
{
    const std::string good = filled_store("good", 2, 1);
    const BayesCounts counts = dumped_counts(home(), good);
    const std::string looped = temp_ / "looped";
    ASSERT_EQ(mkdir(looped.c_str(), 0755), 0);
    write_db(looped + "/bayes_toks", "hash", {"@DBVERSION=3", "@NTOKENS=9", "a=1", "b=2"});
    loop_hash_pages(looped + "/bayes_toks");

    const auto reads = [&] {
        BayesStoreReader reader;
        int wrong = 0;
        for (const std::string &dir : {good, looped, good}) {
            const BayesStoreRead read = reader.read(open_dir(dir).get());
            const bool right = dir == looped ? read.state == State::unusable &&
                                                   read.problem == "is damaged: a lookup did not end in 5 s"
                                             : read.state == State::read && read.counts == counts;
            if (!right) {
                std::cerr << dir << ": " << read << "\n";
                ++wrong;
            }
        }
        _exit(wrong);
    };
    EXPECT_EXIT(reads(), testing::ExitedWithCode(0), "");
}

TEST_F(BayesStoreTest, ValuesSpamAssassinAcceptsAreRead)
{
    struct Accepted {
        const char *name;
        std::vector<std::string> pairs;
        BayesCounts counts;
    };
    const std::vector<Accepted> cases = {
        // Expiry copies the counts over even when there were none: Perl's
        // undefined value is stored as nothing, and counts as 0.
        {"empty values", {"@DBVERSION=3", "@NSPAM=", "@NHAM=", "@NTOKENS=7"}, {0, 0, 7}},
        // The version is compared as a number.
        {"version with a leading zero", {"@DBVERSION=03", "@NSPAM=4", "@NHAM=5", "@NTOKENS=6"}, {4, 5, 6}},
        // The count of tokens is written only where a store is made.
        {"no token count", {"@DBVERSION=3", "@NSPAM=4", "@NHAM=5"}, {4, 5, 0}},
        {"large counts", {"@DBVERSION=3", "@NSPAM=9223372036854775807", "@NHAM=1", "@NTOKENS=1"},
         {9223372036854775807LL, 1, 1}},
    };
    for (const Accepted &accepted : cases) {
        SCOPED_TRACE(accepted.name);
        const std::string dir = temp_ / ("accepted-" + std::to_string(&accepted - cases.data()));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        write_db(dir + "/bayes_toks", "hash", accepted.pairs);
        const BayesStoreRead read = read_store(dir);
        EXPECT_EQ(read.state, State::read) << read;
        EXPECT_EQ(read.counts, accepted.counts);
    }
}

// SpamAssassin's writer holds bayes.lock (or, with lock_method flock, an
// exclusive flock on bayes.mutex) while the file may be half written.
TEST_F(BayesStoreTest, AStoreUnderSpamAssassinsLockIsNotReadUntilTheLockIsGone)
{
    const std::string dir = filled_store("locked", 2, 1);
    const BayesCounts counts = dumped_counts(home(), dir);
    const std::string link_lock = dir + "/bayes.lock";
    const std::string mutex = dir + "/bayes.mutex";

    std::ofstream(link_lock) << "mx.example.com.4711\n";
    auto started = std::chrono::steady_clock::now();
    BayesStoreRead read = read_store(dir);
    EXPECT_EQ(read.state, State::failed) << read;
    EXPECT_EQ(read.problem, "was being written; try again");
    // Tried again for a while before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    ASSERT_EQ(unlink(link_lock.c_str()), 0);

    {
        // A lock of another open file: flock sets them apart even within
        // one process.
        kelto::UniqueFd writer(open(mutex.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(flock(writer.get(), LOCK_EX), 0);
        read = read_store(dir);
        EXPECT_EQ(read.state, State::failed) << read;
        EXPECT_EQ(read.problem, "was being written; try again");
    }
    // The mutex stays when its writer is done.
    read = read_store(dir);
    EXPECT_EQ(read.state, State::read) << read;
    EXPECT_EQ(read.counts, counts);
}

TEST_F(BayesStoreTest, AModificationTimeInTheFutureIsNoWriteInProgress)
{
    const std::string dir = filled_store("future", 1, 1);
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/bayes_toks").c_str(), times, 0), 0);
    const BayesStoreRead read = read_store(dir);
    EXPECT_EQ(read.state, State::read) << read;
    EXPECT_EQ(read.counts, dumped_counts(home(), dir));
}

// Reads a store in a loop while writer teaches it spam messages, until
// writer ends: every read is either counts that learning could have
// reached by then or the wait for the writer. Gives the reads.
std::vector<BayesStoreRead> read_while(kelto::Child &writer, const std::string &dir, int spam)
{
    const kelto::UniqueFd store_dir = open_dir(dir);
    std::vector<BayesStoreRead> reads;
    // A read that took a pause's time was tried again (or held up).
    int slow = 0;
    std::optional<kelto::ChildEnd> end;
    while (!(end = writer.try_wait())) {
        const auto started = std::chrono::steady_clock::now();
        reads.push_back(read_bayes_store(store_dir.get()));
        slow += std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(10);
        // Leaves the writer a core of the two.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(end->result(), 0) << "the writer failed";

    BayesCounts last;
    bool store_seen = false;
    std::set<long long> spam_seen;
    int waits = 0;
    for (const BayesStoreRead &read : reads) {
        switch (read.state) {
        case State::absent:
            EXPECT_FALSE(store_seen) << "the store vanished";
            break;
        case State::read:
            EXPECT_GE(read.counts.nspam, last.nspam) << read;
            EXPECT_LE(read.counts.nspam, spam) << read;
            EXPECT_EQ(read.counts.nham, 0) << read;
            EXPECT_GE(read.counts.ntokens, last.ntokens) << read;
            last = read.counts;
            store_seen = true;
            spam_seen.insert(read.counts.nspam);
            break;
        case State::failed:
            EXPECT_EQ(read.problem, "was being written; try again");
            ++waits;
            break;
        case State::unusable:
            ADD_FAILURE() << read;
            break;
        }
    }
    // The reads met the store half way, not only before and after.
    EXPECT_GE(spam_seen.size(), 3u) << reads.size() << " reads";
    std::cout << "[   INFO   ] " << reads.size() << " reads, " << slow << " of them slow, " << waits
              << " gave up waiting; " << spam_seen.size() << " spam counts seen\n";
    return reads;
}

TEST_F(BayesStoreTest, ReadsWhileSaLearnLearnsAreCountsItReachedOrAWait)
{
    const int kBatches = 4;
    const int kPerBatch = 5;
    const std::vector<std::string> files = write_messages(temp_ / "batches", "batch", kBatches * kPerBatch);
    const std::string dir = temp_ / "learning";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // One sa-learn per batch: each holds SpamAssassin's lock while it learns.
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + home(), "LANG=C", "/bin/sh", "-c",
                                     "dir=$1; shift; while [ $# -gt 0 ]; do /usr/bin/sa-learn --dbpath \"$dir\" "
                                     "--spam \"$1\" \"$2\" \"$3\" \"$4\" \"$5\" >/dev/null || exit 1; shift 5; done",
                                     "sh", dir};
    argv.insert(argv.end(), files.begin(), files.end());
    kelto::Child writer = start_command(argv);
    ASSERT_GT(writer.pid(), 0);

    read_while(writer, dir, kBatches * kPerBatch);
    const BayesStoreRead final_read = read_store(dir);
    EXPECT_EQ(final_read.state, State::read) << final_read;
    EXPECT_EQ(final_read.counts, dumped_counts(home(), dir));
    EXPECT_EQ(final_read.counts.nspam, kBatches * kPerBatch);
}

class BayesStoreWithSpamd : public BayesStoreTest {
protected:
    void SetUp() override
    {
        // spamd's user passes through the test's directory to the stores.
        ASSERT_EQ(chmod(temp_.path().c_str(), 0755), 0);
        spamd_.emplace(temp_ / "spamd");
        ASSERT_TRUE(spamd_->running());
    }

    std::optional<LearningSpamd> spamd_;
};

TEST_F(BayesStoreWithSpamd, CountsOfAStoreSpamdFilledAreTheOnesSaLearnDumps)
{
    const std::vector<std::string> spams = write_messages(temp_ / "spam", "spam", 3);
    const std::vector<std::string> hams = write_messages(temp_ / "ham", "ham", 2);
    for (const std::string &file : spams) {
        ASSERT_EQ(spamd_->learn("carol", "spam", file), 0) << spamd_->log_text();
    }
    for (const std::string &file : hams) {
        ASSERT_EQ(spamd_->learn("carol", "ham", file), 0) << spamd_->log_text();
    }
    const std::string dir = spamd_->store_dir("carol");
    const BayesStoreRead read = read_store(dir);
    ASSERT_EQ(read.state, State::read) << read;
    EXPECT_EQ(read.counts, dumped_counts(home(), dir));
    EXPECT_EQ(read.counts.nspam, 3);
    EXPECT_EQ(read.counts.nham, 2);
}

TEST_F(BayesStoreWithSpamd, ReadsWhileSpamdLearnsAreCountsItReachedOrAWait)
{
    const int kSpam = 40;
    const std::vector<std::string> files = write_messages(temp_ / "burst", "burst", kSpam);
    const std::string dir = spamd_->store_dir("bob");
    kelto::Child writer = spamd_->learn_in_background("bob", "spam", files);
    read_while(writer, dir, kSpam);
    const BayesStoreRead final_read = read_store(dir);
    EXPECT_EQ(final_read.state, State::read) << final_read;
    EXPECT_EQ(final_read.counts, dumped_counts(home(), dir));
    EXPECT_EQ(final_read.counts.nspam, kSpam) << spamd_->log_text();
}

}  // namespace
}  // namespace kcptest
