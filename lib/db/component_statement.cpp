#include "kelto/db_params.h"
#include "db_internal.h"

std::string kelto::detail::component_version_statement(MYSQL *conn, const char *package)
{
    // Escaped: a package name is a text like any other and may hold a quote.
    return format_statement("SELECT version FROM Components WHERE name = '%s'", db_escape(conn, package).c_str());
}
