/*
 * Holds the process-wide log sink. Two function pointers start on the console printers, and
 * log_init points them at syslog or back at the console. The threshold filters only console
 * output.
 */
#include "kelto/log.h"

#include <cstdio>

namespace {

int log_threshold = LOG_INFO;
int log_facility = LOG_MAIL;

}  // namespace

extern "C" {
kelto_log_fn kelto_log = log_console;
kelto_logv_fn kelto_logv = log_console_v;
const char *PROGNAME = nullptr;
}

void log_init(const char *mode, int threshold, int facility, int options, const char *ident)
{
    // The facility is stored in both modes, so log_syslog_facility reports it even when the
    // console sink is chosen.
    log_facility = facility;
    // Any threshold below 1 becomes 0; for example, -3 is stored as 0.
    log_threshold = threshold >= 1 ? threshold : 0;

    if (mode != nullptr) {
        kelto_log = log_console;
        kelto_logv = log_console_v;
        return;
    }

    // A second call reopens the connection with the new identity.
    closelog();
    openlog(ident, options | LOG_PID, log_facility);
    // syslog and vsyslog match the sink signatures, so they are installed directly.
    kelto_log = syslog;
    kelto_logv = vsyslog;
}

void log_console(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_console_v(priority, format, ap);
    va_end(ap);
}

void log_console_v(int priority, const char *format, va_list ap)
{
    // Larger priority numbers are less severe, so with the default LOG_INFO threshold, LOG_DEBUG
    // messages are dropped.
    if (priority > log_threshold) {
        return;
    }
    // Each stream gets its own pass over the arguments.
    va_list again;
    va_copy(again, ap);

    vfprintf(stderr, format, ap);
    fputc('\n', stderr);
    fflush(stderr);

    vfprintf(stdout, format, again);
    fputc('\n', stdout);
    fflush(stdout);

    va_end(again);
}

int log_console_threshold()
{
    return log_threshold;
}

int log_syslog_facility()
{
    return log_facility;
}
