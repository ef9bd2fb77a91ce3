// What handler_action's codes share: the record as the prelude read it and
// the exit step.
#pragma once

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

// HANDLER_COPY and HANDLER_MOVE.
int copy_handler(const ActionRecord &record, const char *new_target);
int move_handler(const ActionRecord &record, const char *new_target);

}  // namespace kelto::handlers::detail
