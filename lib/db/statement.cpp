/*
 * Formats a statement printf-style into a fixed stack buffer; longer text is truncated, and a
 * formatting error yields the empty string.
 */
#include "db_internal.h"

#include <cstdarg>
#include <cstdio>

std::string kelto::detail::format_statement(const char *format, ...)
{
    char statement[kStatementBufferSize];
    va_list ap;
    va_start(ap, format);
    const int length = std::vsnprintf(statement, sizeof statement, format, ap);
    va_end(ap);
    if (length < 0) {
        statement[0] = '\0';
    }
    return statement;
}
