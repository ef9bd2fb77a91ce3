// The one check that a name may become a single path component.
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

}  // namespace kelto
