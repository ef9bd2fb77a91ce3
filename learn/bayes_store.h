// A mailbox's Bayes store, read without SpamAssassin: spamd keeps it in the
// mailbox's SpamAssassin directory as bayes_toks, a Berkeley DB hash file
// that Perl's DB_File writes with libdb 5.3 and no environment. Beside the
// tokens it holds SpamAssassin's magic entries (BayesStore/DBM.pm), keys
// "\015\001\007\011\003" and a name, values numbers in decimal text: the
// store's version DBVERSION (3 since SpamAssassin 3), the messages learned
// as spam and as ham (NSPAM, NHAM) and the tokens held (NTOKENS). Reading
// those four keys costs a few page reads, where sa-learn --dump magic
// starts Perl and all of SpamAssassin.
//
// SpamAssassin writes the store in place, while holding its lock in the
// same directory: bayes.lock (linked into place, the default lock method)
// or a flock on bayes.mutex (lock_method flock). While learning it keeps
// changed pages in its own cache, so the file can be half written even
// while it does not change; only once the lock is gone is it whole. Its
// expiry writes a new file and renames it over the store.
#pragma once

#include <memory>
#include <string>
#include <thread>

struct BayesCounts {
    long long nspam = 0;    // messages learned as spam
    long long nham = 0;     // messages learned as ham
    long long ntokens = 0;  // tokens held
    bool operator==(const BayesCounts &) const = default;
};

struct BayesStoreRead {
    enum class State {
        read,      // counts hold the store's numbers (0 and 0 for a store created before anything was learned)
        absent,    // no bayes_toks: nothing learned yet
        unusable,  // a bayes_toks that SpamAssassin cannot use as its store; problem says why
        failed,    // it could not be read now; problem says why
    };
    State state = State::failed;
    BayesCounts counts;  // read
    // unusable and failed: why, fit for a log line after the file's name:
    // "is a link", "is no regular file", "is empty", "is no Berkeley DB hash
    // file", "is shorter than its database", "holds no Bayes counts", "is a
    // version 2 Bayes store, not 3", "holds a spam count that is no number",
    // "holds a spam count but no ham count", "is damaged: " and libdb's
    // text, "was being written; try again", "cannot be opened: " and an
    // errno's text.
    std::string problem;
};

inline constexpr char kBayesStoreName[] = "bayes_toks";

// BayesStoreReader::read gives the counts of the store in the
// SpamAssassin directory dir (open, O_DIRECTORY). It changes nothing and
// starts no process; libdb writes nothing to standard error.
//
// bayes_toks is opened with O_NOFOLLOW|O_NONBLOCK, checked on the
// descriptor to be a regular file, and handed to libdb as /proc/self/fd/N:
// a link is never followed and no other file is read. Only the four keys
// are looked up, never the tokens.
//
// A read counts only when SpamAssassin's lock was held neither before nor
// after it (a shared flock on bayes.mutex is held through it), and the
// file kept its inode, size and modification and change times, none of
// them a time from the read's start on. Otherwise it is tried again, up to
// kBayesReadAttempts times with pauses from 10 ms doubling (310 ms in
// all), then failed with "was being written; try again": the counts are
// never those of a half-written file. A bayes.lock left behind by a writer
// that died counts no longer than SpamAssassin's own limit, 600 s. A store
// that expiry renames a new file over while it is read is read as the old
// file it was, and its lock makes the read wait anyway.
//
// A file that libdb can open but whose pages were crafted into a loop
// keeps libdb's lookup going round it (bayes_toks is the mailbox user's,
// as spamd writes it), and nothing stops a libdb call from outside: the
// reads run on a thread of the reader's own, and one that has not ended
// after kBayesReadSeconds is given up, its thread left to spin until the
// process ends, and the store is unusable ("is damaged: a lookup did not
// end in 5 s"). One thread serves every read of a reader: starting one per
// store would cost more than the read itself.
class BayesStoreReader {
public:
    BayesStoreReader();
    ~BayesStoreReader();  // ends its thread, unless that was given up
    BayesStoreReader(const BayesStoreReader &) = delete;
    BayesStoreReader &operator=(const BayesStoreReader &) = delete;

    BayesStoreRead read(int dir);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// One read by a reader of its own.
BayesStoreRead read_bayes_store(int dir);

inline constexpr int kBayesReadAttempts = 6;
inline constexpr int kBayesReadSeconds = 5;
