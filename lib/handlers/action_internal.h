// What handler_action's codes share: the record as the prelude read it and
// the exit step.
#pragma once

#include "kelto/unique_fd.h"

#include <optional>
#include <string>

namespace kelto::handlers::detail {

struct ActionRecord {
    const char *name;
    const char *type;  // the table's form
    std::string hook;
    std::string activity_dir;
    std::string marker;
};

// The prelude: reads and checks the record's type, hook and target and
// forms its activity directory and marker. nullopt after a message; the
// store is untouched.
std::optional<ActionRecord> load_action_record(const char *name);

// The exit step: synchronises the store, removes the activity directory
// when it is empty (errno kept) and returns result.
int finish_action(const ActionRecord &record, int result);

// Opens the directory path (below the store root) level by level without
// following a link at any level, so that a link planted in the activity
// index never leads a marker out of the store. With create, missing levels
// are made as mkdir_parents_chown makes them (mode kActivityDirMode less
// the umask, owner 0:0; the process ends when one cannot be made). An
// invalid descriptor with errno: ENOENT (a level is missing), ELOOP or
// ENOTDIR (a level is a link or no directory), EINVAL (path is not below
// the root).
kelto::UniqueFd open_store_dir(const std::string &path, bool create);

// HANDLER_COPY and HANDLER_MOVE.
int copy_handler(const ActionRecord &record, const char *new_target);
int move_handler(const ActionRecord &record, const char *new_target);

}  // namespace kelto::handlers::detail
