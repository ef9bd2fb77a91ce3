#include "kelto/handlers.h"

#include "kelto/exec_runners.h"
#include "kelto/external.h"
#include "kelto/log.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

namespace external = kelto::external;

// The process's batch: how many StoreBatch scopes are open, and whether the
// store changed since the outermost one began.
unsigned open_batches = 0;
bool changed_in_batch = false;

// Only a regular file that its owner may run: a panel without the utility,
// or with it switched off by its mode, keeps no tmpfs copy to refresh.
bool sync_utility_installed()
{
    struct stat info {};
    return stat(external::kHooksyncPath, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

// The store's files are written without an fsync of their own; one syncfs
// of the store's filesystem makes a whole group of changes durable, with no
// list of what was written, created or removed. Measured on ext4, 1000
// record creations (four parameter files each): flushed one by one, 1.5 ms
// a record with one syncfs each, 2.7 ms with an fsync of each file, of the
// record and of the table (six per record), 5.7 ms with the earlier
// temporary file, fsync and rename per file; flushed as one group, 0.17 s
// in all for the one syncfs, 1.1 s for the 5001 fsyncs. Beside a
// neighbour writing 160 MB/s to the same filesystem, whose dirty data
// syncfs writes out too: 3.1 against 5.6 ms a record, 0.19 against 1.9 s a
// group.
bool store_made_durable()
{
    kelto::UniqueFd store(open(kelto::handlers::kStoreRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!store.valid() || syncfs(store.get()) != 0) {
        kelto_log(LOG_ERR, "Unable to flush the handler store %s to disk: %s", kelto::handlers::kStoreRoot,
                  strerror(errno));
        return false;
    }
    return true;
}

bool refresh()
{
    if (!sync_utility_installed()) {
        return true;
    }
    char *const argv[] = {const_cast<char *>(external::kHooksyncPath), const_cast<char *>(external::kHooksyncRefresh),
                          nullptr};
    if (fork_execv_report(external::kHooksyncPath, argv, 0) != 0) {
        kelto_log(LOG_ERR, "Cannot sync tmps storage to fs");
        return false;
    }
    return true;
}

// The utility hands the store on to the chain: only what a crash can no
// longer take back. False when either step failed (reported).
bool flush_then_refresh()
{
    return store_made_durable() && refresh();
}

}  // namespace

void handler_store_sync()
{
    if (open_batches > 0) {
        changed_in_batch = true;
        return;
    }
    (void)flush_then_refresh();  // reported there
}

namespace {

// The mark of a batch that may have changed the store without its refresh
// yet: made before the batch's first change, removed once the refresh ran.
// A process killed in between leaves it for the next one to find.
std::string pending_mark_path()
{
    return std::string(kelto::handlers::kStoreRoot) + "/" + kelto::handlers::kRefreshPendingMark;
}

bool pending_mark_present()
{
    struct stat info {};
    return lstat(pending_mark_path().c_str(), &info) == 0;
}

void set_pending_mark()
{
    // Not through a link: the store's root is root's alone, but a mark is
    // never worth writing elsewhere.
    kelto::UniqueFd mark(open(pending_mark_path().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!mark.valid() && errno != ENOENT) {
        kelto_log(LOG_WARNING, "Unable to mark the handler store's refresh as pending in %s: %s",
                  pending_mark_path().c_str(), strerror(errno));
    }
}

void clear_pending_mark()
{
    if (unlink(pending_mark_path().c_str()) != 0 && errno != ENOENT) {
        kelto_log(LOG_WARNING, "Unable to remove %s: %s", pending_mark_path().c_str(), strerror(errno));
    }
}

// Whether the batch that ends now keeps a mark.
bool batch_marked = false;

}  // namespace

namespace kelto::handlers {

StoreBatch::StoreBatch(RefreshMark mark)
{
    if (open_batches++ == 0 && mark == RefreshMark::kept) {
        set_pending_mark();
        batch_marked = true;
    }
}

StoreBatch::~StoreBatch()
{
    if (--open_batches != 0) {
        return;
    }
    bool refreshed = true;
    if (std::exchange(changed_in_batch, false)) {
        refreshed = flush_then_refresh();
    }
    // A failed flush or refresh leaves the mark, so that the next run that
    // looks for it tries again.
    if (std::exchange(batch_marked, false) && refreshed) {
        clear_pending_mark();
    }
}

}  // namespace kelto::handlers

bool handler_store_sync_pending()
{
    if (!pending_mark_present()) {
        return false;
    }
    if (flush_then_refresh()) {
        clear_pending_mark();
    }
    return true;
}
