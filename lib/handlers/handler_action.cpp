#include "kelto/handlers.h"

#include "action_internal.h"
#include "kelto/error.h"
#include "kelto/log.h"
#include "store_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

namespace {

bool marker_exists(const ActionRecord &record)
{
    struct stat info {};
    return lstat(record.marker.c_str(), &info) == 0;
}

int remove_handler(const ActionRecord &record)
{
    // The marker goes first: a marker never outlives its record.
    if (handler_action(record.name, nullptr, HANDLER_DEACTIVATE) != 0) {
        return finish_action(record, -1);
    }
    return finish_action(record, delete_record(record.name));
}

// The directory part and the last level of the activity directory.
std::pair<std::string, std::string> split_last_level(const std::string &dir)
{
    const std::size_t slash = dir.rfind('/');
    return {dir.substr(0, slash), dir.substr(slash + 1)};
}

// An empty regular file at the marker's name, reached without following a
// link: activating again would change nothing.
bool marker_in_place(const ActionRecord &record)
{
    kelto::UniqueFd dir = open_store_dir(record.activity_dir, false);
    struct stat info {};
    return dir.valid() && fstatat(dir.get(), record.name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_size == 0;
}

// Removes the activity directory when no marker is left in it; true when
// it went. Whatever the outcome, callers still see the errno of their own
// step.
bool remove_emptied_activity_dir(const ActionRecord &record)
{
    const int saved_errno = errno;
    const auto [parent_path, last] = split_last_level(record.activity_dir);
    kelto::UniqueFd parent = open_store_dir(parent_path, false);
    const bool removed = parent.valid() && unlinkat(parent.get(), last.c_str(), AT_REMOVEDIR) == 0;
    errno = saved_errno;
    return removed;
}

int activate(const ActionRecord &record)
{
    // An active handler stays as it is: no store change, so no sync.
    if (marker_in_place(record)) {
        return 0;
    }
    // Ends the process when a directory cannot be made.
    // Neither a link in the activity index nor one at the marker's name is
    // followed: the marker is made in the store or not at all.
    kelto::UniqueFd dir = open_store_dir(record.activity_dir, true);
    kelto::UniqueFd marker;
    if (dir.valid()) {
        marker = kelto::UniqueFd(openat(dir.get(), record.name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                        kMarkerMode));
    }
    // Even a failed activation may have made activity directories.
    handler_store_sync();
    if (!marker.valid()) {
        print_error(0, "Unable to truncate or create file %s: %s", record.marker.c_str(), strerror(errno));
        return finish_action(record, -1);
    }
    return finish_action(record, 0);
}

int deactivate(const ActionRecord &record)
{
    // A marker that is gone, also by another process's hand meanwhile, is
    // already deactivated; so is one whose directory is gone.
    kelto::UniqueFd dir = open_store_dir(record.activity_dir, false);
    if (!dir.valid() && errno == ENOENT) {
        return 0;
    }
    const bool removed = dir.valid() && unlinkat(dir.get(), record.name, 0) == 0;
    if (!removed && (!dir.valid() || errno != ENOENT)) {
        kelto_log(LOG_ERR, "Unable to remove hook '%s' from directory '%s': %s", record.hook.c_str(),
                  record.activity_dir.c_str(), strerror(errno));
        return -1;
    }
    if (removed) {
        handler_store_sync();
    }
    // For an inactive handler, the exit step only clears an empty activity
    // directory left by an interrupted action.
    return finish_action(record, 0);
}

}  // namespace

namespace kelto::handlers::detail {

int finish_action(const ActionRecord &record, int result)
{
    // Fails while a marker is left; the steps before have noted their own
    // changes, and handler_action's batch synchronises them all at once.
    if (remove_emptied_activity_dir(record)) {
        handler_store_sync();
    }
    return result;
}

}  // namespace kelto::handlers::detail

int handler_action(const char *name, const char *new_target, unsigned code)
{
    // A removal or a move changes the store in several steps: one flush and
    // one refresh for all of them.
    StoreBatch batch;
    std::optional<ActionRecord> record = load_action_record(name);
    if (!record) {
        return -1;
    }
    switch (code) {
    case HANDLER_REMOVE:
        return remove_handler(*record);
    case HANDLER_ACTIVATE:
        return activate(*record);
    case HANDLER_DEACTIVATE:
        return deactivate(*record);
    case HANDLER_IS_ACTIVE:
        return marker_exists(*record) ? 1 : 0;
    case HANDLER_COPY:
        return copy_handler(*record, new_target);
    case HANDLER_MOVE:
        return move_handler(*record, new_target);
    default:
        kelto_log(LOG_ERR, "UKNOWN ACTION %d requested for handler %s", static_cast<int>(code), name);
        return finish_action(*record, -1);
    }
}
