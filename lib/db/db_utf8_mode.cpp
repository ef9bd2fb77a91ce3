#include "connect_steps.h"
#include "kelto/db.h"

namespace {

// -1 until a connection got as far as choosing its character set; nothing
// resets it (single-threaded, no locking).
int charset_mode = -1;

}  // namespace

void kelto::detail::set_charset_mode(int mode)
{
    charset_mode = mode;
}

int db_utf8_mode()
{
    if (charset_mode == -1) {
        // Opening a connection is what decides the mode; it is not needed after.
        kelto::DbConnection probe = db_connect_or_report();
    }
    return charset_mode;
}

bool db_version_lacks_set_names(const char *version)
{
    return version != nullptr && (std::strncmp(version, "3.", 2) == 0 || std::strncmp(version, "4.0.", 4) == 0);
}
