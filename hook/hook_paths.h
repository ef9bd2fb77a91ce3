// The hook's fixed paths and words. It reads no configuration file: a
// message on its way to a mailbox must not depend on one. The paths come
// from the table of fixed paths; the chain's side of the contract
// (arguments, DELIVERED_TO, verdicts, exit statuses) is in kelto/external.h.
#pragma once

#include "kelto/external.h"
#include "kelto/fixed_paths.h"

namespace hook {

inline constexpr const char kSyslogIdent[] = "spam_hook";
using kelto::kSpoolDir;
// Both templates live in the spool directory; mkstemp fills the six X.
inline constexpr const char kSpamcSpoolTemplate[] = "%s/spam.XXXXXX";
inline constexpr const char kStdinSpoolTemplate[] = "%s/messageXXXXXX";
inline constexpr unsigned kPathBufferSize = 4096;

using kelto::kSpamcPath;
using kelto::kSpamcSizeLimit;
// Where the spam-filter service's spamd listens.
using kelto::external::kSpamdSocket;

// The mailbox's Spam folder: the mail names directory, domain, local part,
// the Maildir's name, the folder's name.
using kelto::kMaildirName;
using kelto::kMailnamesDir;
using kelto::kSpamFolderName;
inline constexpr const char kSpamFolderTemplate[] = "%s/%s/%s/%s/%s";
using kelto::kDeliverquotaPath;

}  // namespace hook
