// The one check that a name may become a single path component, and the
// one that a value survives being stored as a line.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto {

// Longest name a directory entry can have on the file systems we write to.
inline constexpr std::size_t kMaxPathComponent = 255;

// Returns null when name can be used as one path component: not empty, no
// "/", no NUL byte, not "." or "..", at most kMaxPathComponent bytes.
// Otherwise returns a short reason for a log message, such as "is empty".
const char *path_component_problem(std::string_view name);

inline bool path_component_ok(std::string_view name)
{
    return path_component_problem(name) == nullptr;
}

// Null when value, written as one line of a file, reads back as itself: it
// has no control character (a line break would end it early) and no white
// space at either end (readers trim it). Otherwise a short reason for a
// log message, such as "contains a control character".
const char *line_value_problem(std::string_view value);

}  // namespace kelto
