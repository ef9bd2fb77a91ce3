// What the registry's operations share inside the library.
#pragma once

#include "kelto/handler_store.h"
#include "kelto/unique_dir.h"

#include <dirent.h>
#include <memory>
#include <optional>
#include <string>

namespace kelto::handlers::detail {

// Text for a string that may be null in a message.
inline const char *or_null(const char *text)
{
    return text != nullptr ? text : "(null)";
}

// True for a null or empty string.
inline bool blank(const char *text)
{
    return text == nullptr || *text == '\0';
}

// The formatted path, or nullopt when it has kPathBufferSize characters or
// more; the caller reports that with its own message.
std::optional<std::string> store_path(const char *format, ...) __attribute__((format(printf, 1, 2)));

// True when value can be one path component of the store. Otherwise false
// after "Invalid <what> '<value>': <reason>", or with owner non-null
// "Invalid <what> '<value>' of handler '<owner>': <reason>".
bool component_ok(const char *what, const char *value, const char *owner = nullptr);

// The first line of a parameter file, trimmed, read through
// kParamBufferSize bytes; nullopt after "Unable to get string from file:
// %s\n" (path).
std::optional<std::string> read_param_file(const std::string &path);

// handler_get_param, except that a parameter whose file does not exist
// reads as the empty value (a record created with an empty context has no
// context file).
std::optional<std::string> read_optional_param(const char *name, const char *param);

// The info directory, open for a walk; null after "Unable to open
// directory %s: %s".
using DirStream = kelto::UniqueDir;
DirStream open_record_table();

// The next entry name of the walk, "." and ".." left out; null at the end.
// A read error is logged ("Unable to read directory %s: %s") and sets
// *failed.
const char *next_record_name(DIR *stream, bool *failed);

// What handler_create needs to know before it makes anything.
struct NewHandler {
    const char *template_name;
    const char *type;
    const char *target;
    const char *executable;
    const char *hook;
    const char *priority;
};

struct NewRecordPlan {
    const char *type;     // the table's form
    std::string pattern;  // the mkdtemp pattern
};

// Checks a new handler's values in handler_create's order and with its
// messages: the executable exists, the type is one of the table, a target is
// given where one is required, every path component is one, the pattern fits.
// nullopt after the first problem's message.
std::optional<NewRecordPlan> plan_new_record(const NewHandler &handler);

// Deletes record name with everything in it and synchronises the store; 0,
// or -1 after "handler name is too long to form a valid filesystem object
// name".
int delete_record(const char *name);

}  // namespace kelto::handlers::detail
