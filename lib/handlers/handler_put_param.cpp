#include "kelto/handlers.h"

#include "kelto/error.h"
#include "kelto/file_helpers.h"
#include "kelto/file_str.h"
#include "store_internal.h"

#include <sys/stat.h>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

int handler_put_param(const char *dir, const char *name, const char *value)
{
    if (blank(value)) {
        return 0;  // an empty value is stored as no file at all
    }
    if (!component_ok("parameter name", name)) {
        return -1;
    }
    const std::string path = alloc_sprintf("%s/%s", dir, name);
    if (create_or_truncate_file(path.c_str()) != 0) {
        print_error(0, "Unable to create file '%s'", path.c_str());
        return -1;
    }
    if (file_str_line(path.c_str(), value, FILE_STR_ADD, FILE_STR_APPEND) != 0) {
        print_error(0, "Unable to add string '%s' to '%s'", value, path.c_str());
        return -1;
    }
    // The mode is exact whatever the umask; the value is written either way
    // and the chain only reads it.
    (void)chmod(path.c_str(), kParamFileMode);
    return 0;
}
