// What the running-by-name runners share: the stack argument vector, the
// check of a utility name and the length of its path.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>

namespace kelto::detail {

// Runs path through fork_execv_report (quiet 0) with a vector on the
// stack: element 0 is path, elements 1 to 99 the strings in ap up to a null
// pointer (further ones are left out), element 100 always null.
int report_utility(const char *path, va_list ap);

// true when name can be one path component; otherwise false after
// "Utility name '%s' is invalid. Use only utility name without path."
// (print_error, status 0). Checked before anything else is looked up.
bool utility_name_ok(const char *name);

// The path of the utility name under dir, formatted with format (dir, name).
// Empty after "Path of utility '%s' is too long" (print_error, status 0)
// when it has 4096 characters or more.
std::optional<std::string> utility_path(const char *format, const char *dir, const char *name);

}  // namespace kelto::detail
