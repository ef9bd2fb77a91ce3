#include "kelto/handlers.h"

#include "kelto/file_helpers.h"
#include "kelto/log.h"
#include "kelto/tree_walk.h"
#include "kelto/unique_fd.h"
#include "store_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

namespace {

// A record directory that is removed again, with whatever was written into
// it, unless it is completed: a half-made record would lack parameters that
// every lookup and action needs. Its flock lock, held from the start, tells
// handlers_discard_unfinished that it is being built; should the creator
// die, the lock goes with it and the next restore removes the remains.
class RecordUnderConstruction {
public:
    RecordUnderConstruction(std::string dir, kelto::UniqueFd lock) : dir_(std::move(dir)), lock_(std::move(lock)) {}
    RecordUnderConstruction(const RecordUnderConstruction &) = delete;
    RecordUnderConstruction &operator=(const RecordUnderConstruction &) = delete;
    ~RecordUnderConstruction()
    {
        if (!complete_) {
            remove_recursive(dir_.c_str(), 1);
        }
    }

    const std::string &dir() const { return dir_; }
    void complete() { complete_ = true; }

private:
    std::string dir_;
    kelto::UniqueFd lock_;  // released after the removal above
    bool complete_ = false;
};

// How often a new name is tried when a cleanup removed the directory just
// made before its lock could be taken (a window of a few system calls).
constexpr int kLockedDirAttempts = 3;

// A new record directory from pattern (mkdtemp), with its lock held. The
// directory is checked to still be linked once the lock is held.
std::optional<std::pair<std::string, kelto::UniqueFd>> make_locked_record_dir(const std::string &pattern)
{
    for (int attempt = 0; attempt < kLockedDirAttempts; ++attempt) {
        std::string dir = pattern;  // mkdtemp fills in the X's, even when it fails
        if (mkdtemp(dir.data()) == nullptr) {
            kelto_log(LOG_ERR, "Unable to create directory %s: %s", pattern.c_str(), strerror(errno));
            return std::nullopt;
        }
        kelto::UniqueFd lock(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (lock.valid() && flock(lock.get(), LOCK_EX) == 0 && fstat(lock.get(), &info) == 0 && info.st_nlink > 0) {
            return std::make_pair(std::move(dir), std::move(lock));
        }
        (void)rmdir(dir.c_str());  // still empty; gone already when a cleanup took it
    }
    kelto_log(LOG_ERR, "Unable to create directory %s: %s", pattern.c_str(), "removed before it could be locked");
    return std::nullopt;
}

bool store_parameters(const RecordUnderConstruction &record, const char *hook, const char *context,
                      const char *type)
{
    const char *dir = record.dir().c_str();
    if (handler_put_param(dir, kParamHook, hook) != 0 || handler_put_param(dir, kParamContext, context) != 0 ||
        handler_put_param(dir, kParamHandlerType, type) != 0) {
        kelto_log(LOG_ERR, "Unable to store handler parameters into directory '%s'", dir);
        return false;
    }
    return true;
}

// The target, lower-cased, as the parameter named by the type.
bool store_target(const RecordUnderConstruction &record, const char *type, const char *target)
{
    std::optional<std::string> lower = lowercase_dup(target);
    if (!lower) {
        kelto_log(LOG_ERR, "Unable to convert HandlerTypeName to lowercase");
        return false;
    }
    if (handler_put_param(record.dir().c_str(), type, lower->c_str()) != 0) {
        kelto_log(LOG_ERR, "Unable to store handler parameters into directory '%s'", record.dir().c_str());
        return false;
    }
    return true;
}

bool store_global_flag(const RecordUnderConstruction &record)
{
    std::optional<std::string> flag = store_path("%s/%s", record.dir().c_str(), kParamGlobal);
    if (!flag) {
        kelto_log(LOG_ERR, "global handler flag name is too long to be stored in the filesystem");
        return false;
    }
    if (create_or_truncate_file(flag->c_str()) != 0) {
        kelto_log(LOG_ERR, "Unable to create file '%s'", flag->c_str());
        return false;
    }
    return true;
}

bool link_executable(const RecordUnderConstruction &record, const char *executable)
{
    std::optional<std::string> link = store_path("%s/%s", record.dir().c_str(), kParamExecutable);
    if (!link) {
        kelto_log(LOG_ERR, "executable link name is too long to be stored in the filesystem");
        return false;
    }
    // An existing link can only come from someone who filled the directory
    // meanwhile; it is kept as it is.
    if (symlink(executable, link->c_str()) != 0 && errno != EEXIST) {
        kelto_log(LOG_ERR, "Unable to symlink '%s' to '%s'", executable, link->c_str());
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> handler_create_named(const char *template_name, const char *type, const char *target,
                                                const char *executable, const char *context, const char *hook,
                                                const char *priority, unsigned action, int *action_result)
{
    int unused_result = 0;
    int &result = action_result != nullptr ? *action_result : unused_result;
    result = -1;
    std::optional<NewRecordPlan> plan = plan_new_record({template_name, type, target, executable, hook, priority});
    if (!plan) {
        return std::nullopt;
    }
    // The new record and its action reach the disk and the chain together,
    // after the record's lock is released (it is declared first).
    StoreBatch batch;
    std::optional<std::pair<std::string, kelto::UniqueFd>> made = make_locked_record_dir(plan->pattern);
    if (!made) {
        return std::nullopt;
    }
    RecordUnderConstruction record(std::move(made->first), std::move(made->second));
    if (chmod(record.dir().c_str(), kRecordDirMode) != 0) {
        kelto_log(LOG_ERR, "Unable to change permissions for directory '%s': %s", record.dir().c_str(),
                  strerror(errno));
        return std::nullopt;
    }
    // The executable first and the identity last: a record whose creator
    // dies on the way is one that no lookup can read, and that
    // handlers_discard_unfinished removes once the lock is free.
    const bool global = handler_type_is_global(plan->type);
    if (!link_executable(record, executable) || !store_parameters(record, hook, context, plan->type) ||
        (!global && !store_target(record, plan->type, target)) || (global && !store_global_flag(record))) {
        return std::nullopt;
    }
    record.complete();
    std::string name = record.dir().substr(record.dir().rfind('/') + 1);
    // A new record is a change of the store even when the action makes
    // none (a handler created inactive).
    handler_store_sync();
    result = handler_action(name.c_str(), nullptr, action);
    return name;
}

int handler_create(const char *template_name, const char *type, const char *target, const char *executable,
                   const char *context, const char *hook, const char *priority, unsigned action)
{
    int result = -1;
    (void)handler_create_named(template_name, type, target, executable, context, hook, priority, action, &result);
    return result;
}
