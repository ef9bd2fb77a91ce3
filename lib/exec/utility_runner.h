// The stack argument vector and the paths of the locating runners.
#pragma once

#include <array>
#include <cstdarg>
#include <optional>
#include <string>

namespace kelto::detail {

// Element 0 is the program's full path, elements 1 to 99 the caller's
// strings, element 100 always null.
inline constexpr std::size_t kUtilityArgvSize = 101;
using UtilityArgv = std::array<char *, kUtilityArgvSize>;

// Fills argv with path and the strings in ap up to a null pointer; strings
// beyond the 99th are left out.
void fill_utility_argv(UtilityArgv &argv, const char *path, va_list ap);

// true when name can be one path component; otherwise false after
// "Utility name '%s' is invalid. Use only utility name without path."
// (print_error, status 0). Checked before anything else is looked up.
bool utility_name_ok(const char *name);

// The path of the utility name under dir, formatted with format (dir, name).
// Empty after "Path of utility '%s' is too long" (print_error, status 0)
// when it has 4096 characters or more.
std::optional<std::string> utility_path(const char *format, const char *dir, const char *name);

}  // namespace kelto::detail
