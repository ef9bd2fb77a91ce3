// The process-wide log sink.
//
// Every part of the system logs through kelto_log / kelto_logv. Until
// log_init runs they point at the console sink (standard error, then
// standard output, threshold LOG_INFO); log_init switches them to syslog.
// The two pointers and PROGNAME are exported from the executables' dynamic
// symbol table so that code loaded into the process can read or replace them.
#pragma once

#include <cstdarg>
#include <syslog.h>

extern "C" {
typedef void (*kelto_log_fn)(int priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
typedef void (*kelto_logv_fn)(int priority, const char *format, va_list ap)
    __attribute__((format(printf, 2, 0)));

extern kelto_log_fn kelto_log;
extern kelto_logv_fn kelto_logv;

// Program name; when set, error texts of print_error are prefixed with its
// base name. Neither program sets it.
extern const char *PROGNAME;
}

// Priority of every configuration-reader message: LOG_USER at warning level.
inline constexpr int KELTO_LOG_CONF = LOG_USER | LOG_WARNING;

// mode null: syslog with ident, facility and options | LOG_PID.
// mode non-null (any text, "console" by convention): the console sink with
// the given threshold (values below 1 are stored as 0).
// ident must stay valid for the rest of the process: syslog keeps the pointer.
void log_init(const char *mode, int threshold, int facility, int options, const char *ident);

// The console sink: prints the message and a newline on standard error, then
// on standard output, when priority <= threshold.
void log_console(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log_console_v(int priority, const char *format, va_list ap) __attribute__((format(printf, 2, 0)));

// Current console threshold and syslog facility (for tests and diagnostics).
int log_console_threshold();
int log_syslog_facility();
