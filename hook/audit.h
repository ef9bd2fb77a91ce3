// The hook's audit trail: one line per message in the system log, at
// LOG_INFO under the hook's own identity and facility, so that an
// administrator can follow what happened to each message without reading
// the chain's records.
//
//   recipient=<DELIVERED_TO> verdict=<clean|spam|failed>
//   action=<passed|dropped|filed|failure> size=<bytes|unknown>
//   spamc_ms=<milliseconds|unknown>
//
// (one line; the fields in this order, separated by single blanks).
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

struct HookAudit {
    std::string recipient;
    // The message size: only known when standard input is a regular file,
    // as the chain normally gives it; a pipe is read once, by spamc.
    std::optional<off_t> size;
    const char *verdict = "failed";   // "clean", "spam" or "failed"
    const char *action = "failure";   // "passed", "dropped", "filed" or "failure"
    // How long spamc ran, from its start to the end of the wait for it.
    std::optional<long long> spamc_ms;
};

// The size of the regular file open on fd; nullopt for anything else (pipe,
// socket, terminal) and when fstat fails.
std::optional<off_t> regular_file_size(int fd);

// The audit line's text. Bytes of the recipient that would break the line
// apart (blanks, control characters, DEL) are written as "?": the value
// comes from the environment of the delivery and is not trusted.
std::string audit_text(const HookAudit &audit);

// Writes the audit line with one kelto_log call at LOG_INFO.
void write_audit_line(const HookAudit &audit);
