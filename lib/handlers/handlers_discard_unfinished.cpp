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

bool has_entry(int record, const char *name)
{
    struct stat info {};
    return fstatat(record, name, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// A creation writes the identity files last (hook and type, then the target
// or the global flag) and holds the record directory's lock until the
// record is complete; a record without one of them whose lock is free was
// left by a creator that died.
bool identity_incomplete(int record)
{
    if (!has_entry(record, kParamHook) || !has_entry(record, kParamHandlerType)) {
        return true;
    }
    for (const char *type : kHandlerTypes) {
        if (has_entry(record, type)) {
            return false;
        }
    }
    return true;
}

// Removes record name when its creation was cut short. 1 removed, 0 left
// alone.
int discard_if_unfinished(const char *name)
{
    std::optional<std::string> dir = store_path("%s/%s", kInfoDir, name);
    if (!dir) {
        return 0;  // no creation makes such a name
    }
    // A link in place of a record is not a record under construction.
    kelto::UniqueFd record(open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!record.valid() || flock(record.get(), LOCK_EX | LOCK_NB) != 0 || !identity_incomplete(record.get())) {
        return 0;  // gone, no directory, being built right now, or complete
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
