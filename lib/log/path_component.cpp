/*
 * Checks that a name can be one path component, returning the reason for the first problem found,
 * or null.
 */
#include "kelto/path_component.h"

namespace kelto {

const char *path_component_problem(std::string_view name)
{
    if (name.empty()) {
        return "is empty";
    }
    if (name == "." || name == "..") {
        return "is \".\" or \"..\"";
    }
    if (name.find('/') != std::string_view::npos) {
        return "contains \"/\"";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "contains a NUL byte";
    }
    // The length is checked last, so a long name that also contains "/" reports the slash.
    if (name.size() > kMaxPathComponent) {
        return "is longer than 255 characters";
    }
    return nullptr;
}

}  // namespace kelto
