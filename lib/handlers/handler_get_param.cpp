#include "kelto/handlers.h"

#include "kelto/log.h"
#include "store_internal.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

namespace {

// The path of a parameter file, or nullopt after a message. Both names
// must be single path components: the file lies inside the record.
std::optional<std::string> param_path(const char *name, const char *param)
{
    if (!component_ok("handler name", name) || !component_ok("parameter name", param)) {
        return std::nullopt;
    }
    std::optional<std::string> path = store_path("%s/%s/%s", kInfoDir, name, param);
    if (!path) {
        kelto_log(LOG_ERR, "either handler name '%s' or param '%s' are too long to be stored in the filesystem",
                  name, param);
    }
    return path;
}

}  // namespace

std::optional<std::string> handler_get_param(const char *name, const char *param)
{
    std::optional<std::string> path = param_path(name, param);
    if (!path) {
        return std::nullopt;
    }
    struct stat info {};
    if (stat(path->c_str(), &info) != 0) {
        kelto_log(LOG_ERR, "No such parameter '%s' for handler '%s'", param, name);
        return std::nullopt;
    }
    try {
        return read_param_file(*path);
    } catch (const std::bad_alloc &) {
        // The value's copy: a lookup without memory fails, it does not end
        // the process.
        kelto_log(LOG_ERR, "Unable to allocate sufficient memory: %s", strerror(ENOMEM));
        return std::nullopt;
    }
}

namespace kelto::handlers::detail {

std::optional<std::string> read_optional_param(const char *name, const char *param)
{
    std::optional<std::string> path = param_path(name, param);
    if (!path) {
        return std::nullopt;
    }
    struct stat info {};
    if (lstat(path->c_str(), &info) != 0 && errno == ENOENT) {
        return std::string();
    }
    return handler_get_param(name, param);
}

}  // namespace kelto::handlers::detail
