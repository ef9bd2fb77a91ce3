// The hook's fixed paths and words. It reads no configuration file: a
// message on its way to a mailbox must not depend on one. The chain's side
// of the contract (arguments, DELIVERED_TO, verdicts, exit statuses) is in
// kelto/external.h.
#pragma once

#include "kelto/external.h"

namespace hook {

inline constexpr const char kSyslogIdent[] = "spam_hook";
inline constexpr const char kSpoolDir[] = "/usr/local/kcp/handlers/spool";
// Both templates live in the spool directory; mkstemp fills the six X.
inline constexpr const char kSpamcSpoolTemplate[] = "%s/spam.XXXXXX";
inline constexpr const char kStdinSpoolTemplate[] = "%s/messageXXXXXX";
inline constexpr unsigned kPathBufferSize = 4096;

inline constexpr const char kSpamcPath[] = "/usr/bin/spamc";
inline constexpr const char kSpamcSizeLimit[] = "256000";
// Where the spam-filter service's spamd listens.
inline constexpr const char *kSpamdSocket = kelto::external::kSpamdSocket;

inline constexpr const char kQmailRoot[] = "/var/qmail";
inline constexpr const char kSpamFolderTemplate[] = "%s/mailnames/%s/%s/Maildir/.Spam";
inline constexpr const char kDeliverquotaPath[] = "/usr/bin/deliverquota";

}  // namespace hook
