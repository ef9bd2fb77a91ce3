#include "kelto/handlers.h"

#include "action_internal.h"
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

// An entry that cannot be looked at counts as there: only a record known to
// be unfinished is removed.
bool has_entry(int record, const char *name)
{
    struct stat info {};
    return fstatat(record, name, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// A parameter file as a finished record has it: there and not empty. An
// empty value is stored as no file at all, so an empty file is one whose
// content a crash took back before the store was flushed.
bool has_content(int record, const char *name)
{
    struct stat info {};
    if (fstatat(record, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno != ENOENT;
    }
    return !S_ISREG(info.st_mode) || info.st_size > 0;
}

// A creation writes the identity files last (hook and type, then the target
// or the global flag, which is empty by design) and holds the record
// directory's lock until the record is complete; a record without one of
// them whose lock is free was left by a creator that died, or by a crash.
bool identity_incomplete(int record)
{
    if (!has_content(record, kParamHook) || !has_content(record, kParamHandlerType)) {
        return true;
    }
    for (std::size_t type = 0; type < kHandlerTypes.size(); ++type) {
        const bool present = type == kGlobalTypeIndex ? has_entry(record, kHandlerTypes[type])
                                                      : has_content(record, kHandlerTypes[type]);
        if (present) {
            return false;
        }
    }
    return true;
}

// A record whose creation was cut short, with its lock held: no creator can
// take it meanwhile.
struct Unfinished {
    std::string name;
    std::string dir;
    kelto::UniqueFd lock;
};

// Record name, locked, when its creation was cut short.
std::optional<Unfinished> unfinished_record(const std::string &name)
{
    std::optional<std::string> dir = store_path("%s/%s", kInfoDir, name.c_str());
    if (!dir) {
        return std::nullopt;  // no creation makes such a name
    }
    // A link in place of a record is not a record under construction.
    kelto::UniqueFd record(open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!record.valid() || flock(record.get(), LOCK_EX | LOCK_NB) != 0 || !identity_incomplete(record.get())) {
        return std::nullopt;  // gone, no directory, being built right now, or complete
    }
    return Unfinished{name, std::move(*dir), std::move(record)};
}

// The names of the records of template_name; nullopt when the table cannot
// be read (logged).
std::optional<std::vector<std::string>> records_of(const char *template_name)
{
    DirStream table = open_record_table();
    if (!table) {
        return std::nullopt;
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
        return std::nullopt;
    }
    return names;
}

}  // namespace

int handlers_discard_unfinished(const char *template_name)
{
    if (!component_ok("template", template_name)) {
        return -1;
    }
    std::optional<std::vector<std::string>> names = records_of(template_name);
    if (!names) {
        return -1;
    }
    std::vector<Unfinished> unfinished;
    std::vector<std::string> unfinished_names;
    for (const std::string &name : *names) {
        if (std::optional<Unfinished> record = unfinished_record(name)) {
            unfinished_names.push_back(record->name);
            unfinished.push_back(std::move(*record));
        }
    }
    if (unfinished.empty()) {
        return 0;
    }
    // Markers before records: a marker never outlives its record. A record
    // has one only when a crash took back its files but not its activation.
    (void)remove_markers_named(unfinished_names);
    // Removed while the lock is held: a creator that took the lock just
    // before us finds its directory unlinked and starts over.
    for (const Unfinished &record : unfinished) {
        remove_recursive(record.dir.c_str(), 1);
        kelto_log(LOG_WARNING, "Removed unfinished handler record '%s'", record.name.c_str());
    }
    handler_store_sync();
    return static_cast<int>(unfinished.size());
}
