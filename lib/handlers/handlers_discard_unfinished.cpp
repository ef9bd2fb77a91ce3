#include "kelto/handlers.h"

#include "kelto/log.h"
#include "kelto/tree_walk.h"
#include "kelto/unique_fd.h"
#include "store_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

namespace {

// Removes record name when its creation was cut short: the creator makes
// the executable link last and holds the record directory's flock lock
// until then, so a record without the link whose lock is free was left by
// a creator that died. 1 removed, 0 left alone.
int discard_if_unfinished(const char *name)
{
    std::optional<std::string> dir = store_path("%s/%s", kInfoDir, name);
    if (!dir) {
        return 0;  // no creation makes such a name
    }
    // A link in place of a record is not a record under construction.
    kelto::UniqueFd record(open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!record.valid() || flock(record.get(), LOCK_EX | LOCK_NB) != 0) {
        return 0;  // gone, no directory, or being built right now
    }
    struct stat link {};
    if (fstatat(record.get(), kParamExecutable, &link, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        return 0;
    }
    // Removed while the lock is held: a creator that took the lock just
    // before us finds its directory unlinked and starts over.
    remove_recursive(dir->c_str(), 1);
    kelto_log(LOG_WARNING, "Removed unfinished handler record '%s'", name);
    return 1;
}

}  // namespace

int handlers_discard_unfinished(const char *template_name)
{
    if (!component_ok("template", template_name)) {
        return -1;
    }
    DirStream table = open_record_table();
    if (!table) {
        return -1;
    }
    // Names first: the walk does not remove entries under readdir.
    std::vector<std::string> names;
    bool failed = false;
    while (const char *name = next_record_name(table.get(), &failed)) {
        if (std::strstr(name, template_name) == nullptr) {
            continue;  // not even a candidate: no need to have its name taken apart (and logged)
        }
        std::optional<HandlerNameParts> parts = handler_name_parse(name);
        if (parts && parts->template_name == template_name) {
            names.emplace_back(name);
        }
    }
    if (failed) {
        return -1;
    }
    int removed = 0;
    for (const std::string &name : names) {
        removed += discard_if_unfinished(name.c_str());
    }
    return removed;
}
