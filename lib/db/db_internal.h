// Shared pieces of the table operations.
#pragma once

#include <cstddef>
#include <mysql.h>
#include <string>

namespace kelto::detail {

// The statement buffer of the table operations.
inline constexpr std::size_t kStatementBufferSize = 4096;

// Formats a statement into kStatementBufferSize bytes; a longer text is cut
// there (the server then rejects it: every format ends in a quoted value).
std::string format_statement(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "SELECT version FROM Components WHERE name = '<package, escaped>'".
std::string component_version_statement(MYSQL *conn, const char *package);

// Ends the process with status 1 after "alloc(N)".
[[noreturn]] void report_alloc_failure(std::size_t size);

}  // namespace kelto::detail
