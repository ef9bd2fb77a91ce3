#include "bayes_store.h"

#include "opened_file.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <db.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// SpamAssassin's locks beside the store, <bayes_path>.lock and
// <bayes_path>.mutex with bayes_path ending in "bayes", and its age for a
// stale bayes.lock (Locker/UnixNFSSafe.pm, LOCK_MAX_AGE).
constexpr char kLinkLockName[] = "bayes.lock";
constexpr char kFlockName[] = "bayes.mutex";
constexpr time_t kLockMaxAge = 600;

constexpr std::string_view kMagicPrefix{"\015\001\007\011\003", 5};
// The only version SpamAssassin 4 reads without rewriting the store.
constexpr long long kStoreVersion = 3;
constexpr long kFirstPauseNs = 10'000'000;
constexpr char kBeingWritten[] = "was being written; try again";

struct DbClose {
    // Read-only: closing loses nothing. libdb wants it after a failed open too.
    void operator()(DB *db) const { (void)db->close(db, 0); }
};
using UniqueDb = std::unique_ptr<DB, DbClose>;

struct FreeStat {
    void operator()(DB_HASH_STAT *stat) const { std::free(stat); }  // libdb's malloc
};

// libdb's own reports would go to standard error; the problem says enough.
void drop_error(const DB_ENV *, const char *, const char *) {}
void drop_message(const DB_ENV *, const char *) {}

BayesStoreRead outcome(BayesStoreRead::State state, std::string problem)
{
    return {state, {}, std::move(problem)};
}

BayesStoreRead unusable(std::string problem)
{
    return outcome(BayesStoreRead::State::unusable, std::move(problem));
}

// A lookup's failure other than a missing key: libdb's own codes (below 0)
// and EINVAL tell a damaged file, an errno a failed read.
BayesStoreRead lookup_failure(int code)
{
    if (code < 0 || code == EINVAL) {
        return unusable(std::string("is damaged: ") + db_strerror(code));
    }
    return outcome(BayesStoreRead::State::failed, std::string("cannot be read: ") + strerror(code));
}

// The value of the magic key name into value: 0, DB_NOTFOUND, or libdb's
// failure. A value too long for any count is DB_BUFFER_SMALL.
int magic_value(DB *db, std::string_view name, std::string &value)
{
    std::string key(kMagicPrefix);
    key.append(name);
    char buffer[32];
    DBT key_thang{};
    DBT data{};
    key_thang.data = key.data();
    key_thang.size = static_cast<u_int32_t>(key.size());
    data.data = buffer;
    data.ulen = sizeof buffer;
    data.flags = DB_DBT_USERMEM;
    const int code = db->get(db, nullptr, &key_thang, &data, 0);
    if (code == 0) {
        value.assign(buffer, data.size);
    }
    return code;
}

// A count as DB_File stored Perl's number: decimal digits, or nothing for
// an undefined value, which Perl counts as 0. nullopt for anything else.
std::optional<long long> count_of(std::string_view text)
{
    long long count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || count > (LLONG_MAX - (c - '0')) / 10) {
            return std::nullopt;
        }
        count = count * 10 + (c - '0');
    }
    return count;
}

struct MagicCount {
    std::string_view key;
    const char *what;
    long long BayesCounts::*field;
};
constexpr MagicCount kMagicCounts[] = {
    {"NSPAM", "spam", &BayesCounts::nspam},
    {"NHAM", "ham", &BayesCounts::nham},
    {"NTOKENS", "token", &BayesCounts::ntokens},
};

// The verdict on the open store file as libdb finds it, with no regard to
// a writer.
BayesStoreRead read_magic(const OpenedFile &file)
{
    if (file.st.st_size == 0) {
        return unusable("is empty");
    }
    DB *opened = nullptr;
    int code = db_create(&opened, nullptr, 0);
    if (code != 0) {
        return outcome(BayesStoreRead::State::failed, db_strerror(code));
    }
    const UniqueDb db(opened);
    db->set_errcall(db.get(), drop_error);
    db->set_msgcall(db.get(), drop_message);
    // libdb opens by name: the descriptor's name in /proc reaches the file
    // that was checked, whatever has been renamed or linked in its place.
    const std::string name = "/proc/self/fd/" + std::to_string(file.fd.get());
    code = db->open(db.get(), nullptr, name.c_str(), nullptr, DB_HASH, DB_RDONLY, 0);
    if (code != 0) {
        // EINVAL: no database (its meta page, its size), or none of type hash.
        if (code < 0 || code == EINVAL) {
            return unusable("is no Berkeley DB hash file");
        }
        return outcome(BayesStoreRead::State::failed,
                       std::string("cannot be opened through /proc/self/fd: ") + strerror(code));
    }
    // A page past the end of the file reads as an empty one, so a lookup in
    // a cut-off store would find nothing: the meta page's page count (no
    // walk with DB_FAST_STAT) must fit in the file.
    DB_HASH_STAT *raw_stat = nullptr;
    code = db->stat(db.get(), nullptr, &raw_stat, DB_FAST_STAT);
    const std::unique_ptr<DB_HASH_STAT, FreeStat> stat(raw_stat);
    if (code != 0) {
        return lookup_failure(code);
    }
    if (static_cast<unsigned long long>(stat->hash_pagecnt) * stat->hash_pagesize >
        static_cast<unsigned long long>(file.st.st_size)) {
        return unusable("is shorter than its database");
    }

    std::string value;
    code = magic_value(db.get(), "DBVERSION", value);
    if (code == DB_NOTFOUND) {
        return unusable("holds no Bayes counts");
    }
    if (code != 0 && code != DB_BUFFER_SMALL) {
        return lookup_failure(code);
    }
    // SpamAssassin compares the version as a number.
    const std::optional<long long> version = code == 0 && !value.empty() ? count_of(value) : std::nullopt;
    if (!version) {
        return unusable("holds a Bayes store version that is no number");
    }
    if (*version != kStoreVersion) {
        return unusable("is a version " + std::to_string(*version) + " Bayes store, not " +
                        std::to_string(kStoreVersion));
    }

    BayesStoreRead read{BayesStoreRead::State::read, {}, {}};
    bool found[std::size(kMagicCounts)] = {};
    for (std::size_t i = 0; i < std::size(kMagicCounts); ++i) {
        const MagicCount &magic = kMagicCounts[i];
        code = magic_value(db.get(), magic.key, value);
        if (code == DB_NOTFOUND) {
            continue;  // a store created before anything was learned
        }
        if (code != 0 && code != DB_BUFFER_SMALL) {
            return lookup_failure(code);
        }
        const std::optional<long long> count = code == 0 ? count_of(value) : std::nullopt;
        if (!count) {
            return unusable(std::string("holds a ") + magic.what + " count that is no number");
        }
        read.counts.*magic.field = *count;
        found[i] = true;
    }
    // SpamAssassin writes the two together, whatever it learns.
    if (found[0] != found[1]) {
        return unusable(found[0] ? "holds a spam count but no ham count" : "holds a ham count but no spam count");
    }
    return read;
}

timespec clock_now(clockid_t clock)
{
    timespec now{};
    (void)clock_gettime(clock, &now);
    return now;
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool stamped_between(const timespec &stamp, const timespec &from, const timespec &to)
{
    return !before(stamp, from) && !before(to, stamp);
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether a writer holds the default lock: bayes.lock exists and is not
// stale. A lock that cannot be looked at counts as held.
bool link_lock_held(int dir)
{
    struct stat lock;
    if (fstatat(dir, kLinkLockName, &lock, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno != ENOENT;
    }
    return time(nullptr) - lock.st_ctim.tv_sec <= kLockMaxAge;
}

// With lock_method flock, a writer holds an exclusive flock on bayes.mutex:
// a shared one held in *mutex keeps any writer out until it is closed.
// False when a writer holds it now. No bayes.mutex, or none SpamAssassin
// could have locked, keeps nobody out.
bool flock_shared(int dir, kelto::UniqueFd &mutex)
{
    OpenedFile file = open_file_below(dir, kFlockName, Links::refuse);
    if (file.state != OpenedFile::State::opened) {
        return true;
    }
    if (flock(file.fd.get(), LOCK_SH | LOCK_NB) != 0) {
        return false;
    }
    mutex = std::move(file.fd);
    return true;
}

// One read; nullopt when a writer may have been at the store meanwhile.
std::optional<BayesStoreRead> read_once(int dir)
{
    // The kernel stamps a write with the coarse clock's time (or a finer
    // one, never earlier), and leaves the stamp alone when it would not
    // change: a write during the read leaves times from its start on, or
    // the times the file had only when those already were of the tick the
    // read started in. Either way the times are not before start.
    const timespec start = clock_now(CLOCK_REALTIME_COARSE);
    kelto::UniqueFd mutex;
    if (link_lock_held(dir) || !flock_shared(dir, mutex)) {
        return std::nullopt;
    }
    const OpenedFile file = open_file_below(dir, kBayesStoreName, Links::refuse);
    switch (file.state) {
    case OpenedFile::State::opened:
        break;
    case OpenedFile::State::absent:
        return outcome(BayesStoreRead::State::absent, {});
    case OpenedFile::State::link:
    case OpenedFile::State::not_a_file:
        return unusable(file.problem());
    case OpenedFile::State::failed:
        return outcome(BayesStoreRead::State::failed, file.problem());
    }
    BayesStoreRead read = read_magic(file);
    struct stat after;
    if (fstat(file.fd.get(), &after) != 0) {
        return outcome(BayesStoreRead::State::failed, std::string("cannot be looked at: ") + strerror(errno));
    }
    const timespec end = clock_now(CLOCK_REALTIME);
    if (!same_file(file.st, after) || stamped_between(after.st_mtim, start, end) ||
        stamped_between(after.st_ctim, start, end) || link_lock_held(dir)) {
        return std::nullopt;
    }
    return read;
}

// Reads, trying again while a writer may be at the store.
BayesStoreRead read_patiently(int dir)
{
    long pause_ns = kFirstPauseNs;
    for (int attempt = 1;; ++attempt) {
        if (std::optional<BayesStoreRead> read = read_once(dir)) {
            return std::move(*read);
        }
        if (attempt == kBayesReadAttempts) {
            return outcome(BayesStoreRead::State::failed, kBeingWritten);
        }
        timespec pause{0, pause_ns};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        pause_ns *= 2;
    }
}

}  // namespace

// What the reader's thread and its caller share: one request at a time.
struct BayesStoreReader::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    kelto::UniqueFd request;               // a SpamAssassin directory to read
    std::optional<BayesStoreRead> result;  // its read
    bool stop = false;
};

BayesStoreReader::BayesStoreReader() = default;

BayesStoreReader::~BayesStoreReader()
{
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    thread_.join();
}

namespace {

void serve(const std::shared_ptr<BayesStoreReader::Shared> &shared)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stop || shared->request.valid(); });
        if (shared->stop) {
            return;
        }
        const kelto::UniqueFd dir = std::move(shared->request);
        lock.unlock();
        BayesStoreRead read = read_patiently(dir.get());
        lock.lock();
        shared->result = std::move(read);
        shared->changed.notify_all();
    }
}

}  // namespace

BayesStoreRead BayesStoreReader::read(int dir)
{
    // The thread reads from a descriptor of its own: one given up keeps it.
    kelto::UniqueFd own(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) {
        return outcome(BayesStoreRead::State::failed, std::string("cannot be read: ") + strerror(errno));
    }
    if (!thread_.joinable()) {
        try {
            shared_ = std::make_shared<Shared>();
            thread_ = std::thread(serve, shared_);
        } catch (const std::system_error &error) {
            return outcome(BayesStoreRead::State::failed, std::string("cannot be read: ") + error.what());
        }
    }
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->request = std::move(own);
    shared_->result.reset();
    shared_->changed.notify_all();
    if (!shared_->changed.wait_for(lock, std::chrono::seconds(kBayesReadSeconds),
                                   [&] { return shared_->result.has_value(); })) {
        // Left to itself (it holds nothing but its own share and descriptor,
        // and ends with the process); the next read starts a new thread.
        lock.unlock();
        thread_.detach();
        return unusable("is damaged: a lookup did not end in " + std::to_string(kBayesReadSeconds) + " s");
    }
    BayesStoreRead read = std::move(*shared_->result);
    shared_->result.reset();
    return read;
}

BayesStoreRead read_bayes_store(int dir)
{
    return BayesStoreReader().read(dir);
}
