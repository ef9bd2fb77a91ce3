#include "kelto/db_params.h"
#include "db_internal.h"

#include <new>

std::string db_escape(MYSQL *conn, std::string_view text)
{
    // Each byte escapes into at most two, plus the terminator the client writes.
    const std::size_t capacity = 2 * text.size() + 1;
    std::string escaped;
    try {
        escaped.resize(capacity);
    } catch (const std::bad_alloc &) {
        kelto::detail::report_alloc_failure(capacity);
    }
    unsigned long length = mysql_real_escape_string(conn, escaped.data(), text.data(), text.size());
    // (unsigned long)-1 would mean the buffer was too small, which twice the
    // input never is; keep the result empty rather than reading past it.
    if (length == static_cast<unsigned long>(-1)) {
        length = 0;
    }
    escaped.resize(length);
    return escaped;
}
