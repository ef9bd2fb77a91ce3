// What handler_action's codes share: the record as the prelude read it and
// the exit step.
#pragma once

#include "kelto/unique_fd.h"

#include <optional>
#include <string>
#include <vector>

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

// The exit step: removes the activity directory when it is empty (errno
// kept), noting that change for the store's synchronisation, and returns
// result. Each step before it notes its own changes.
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

// Removes every activity marker named by one of names wherever it is in the
// index (<hook>/<type>/<target>/<name>, <hook>/global/<name>), and each
// activity directory that this leaves empty: for records whose identity,
// which names their one activity directory, can no longer be read. Levels
// are opened without following links. The number of markers removed.
int remove_markers_named(const std::vector<std::string> &names);

// HANDLER_COPY and HANDLER_MOVE.
int copy_handler(const ActionRecord &record, const char *new_target);
int move_handler(const ActionRecord &record, const char *new_target);

}  // namespace kelto::handlers::detail
