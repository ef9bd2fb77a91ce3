/*
 * Reads the first line of a parameter file into a fixed kParamBufferSize buffer and returns it as
 * a string, or logs the path and returns nullopt.
 */
#include "store_internal.h"

#include "kelto/file_helpers.h"
#include "kelto/log.h"

namespace kelto::handlers::detail {

std::optional<std::string> read_param_file(const std::string &path)
{
    char value[kParamBufferSize];
    if (read_first_line(value, sizeof value, path.c_str()) != 0) {
        kelto_log(LOG_ERR, "Unable to get string from file: %s\n", path.c_str());
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace kelto::handlers::detail
