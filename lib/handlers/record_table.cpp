/*
 * Opens the info directory and yields its entry names one at a time for a walk, leaving out "."
 * and "..".
 */
#include "store_internal.h"

#include "kelto/log.h"

#include <cerrno>
#include <cstring>

namespace kelto::handlers::detail {

DirStream open_record_table()
{
    DirStream stream(opendir(kInfoDir));
    if (!stream) {
        kelto_log(LOG_ERR, "Unable to open directory %s: %s", kInfoDir, strerror(errno));
    }
    return stream;
}

const char *next_record_name(DIR *stream, bool *failed)
{
    for (;;) {
        // readdir returns null both at the end and on an error, and only a non-zero errno tells
        // the two apart, so errno is cleared before each call.
        errno = 0;
        const dirent *entry = readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                kelto_log(LOG_ERR, "Unable to read directory %s: %s", kInfoDir, strerror(errno));
                *failed = true;
            }
            return nullptr;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            // The name points into readdir's buffer and holds only until the next read on this
            // stream.
            return entry->d_name;
        }
    }
}

}  // namespace kelto::handlers::detail
