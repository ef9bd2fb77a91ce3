#include "store_internal.h"

#include "kelto/error.h"

#include <cstdarg>

namespace kelto::handlers::detail {

std::optional<std::string> store_path(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string path = alloc_vsprintf(format, ap);
    va_end(ap);
    // A longer path would have been cut by the panel's fixed buffers: refuse
    // it rather than work on another file.
    if (path.size() >= kPathBufferSize) {
        return std::nullopt;
    }
    return path;
}

}  // namespace kelto::handlers::detail
