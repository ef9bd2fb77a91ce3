// spam-learn's fixed places and words. The shared ones come from the table
// of fixed paths: spamc and spamd's socket as spam-hook uses them, the
// hook's scanning limit, the Maildir and Spam folder names the hook files
// into, and the SpamAssassin user directory where spamd keeps each
// mailbox's Bayes store.
#pragma once

#include "kelto/fixed_paths.h"

namespace learn {

inline constexpr char kSyslogIdent[] = "spam_learn";

using kelto::kMaildirName;
using kelto::kSpamAssassinDirName;
using kelto::kSpamcPath;
using kelto::kSpamcSizeLimitBytes;
using kelto::kSpamdSocket;
using kelto::kSpamFolderName;

// The Maildir++ folder whose messages are taught as ham, unless
// --ham-folder names another.
inline constexpr char kDefaultHamFolder[] = ".NotSpam";

// The memory of what was taught to the mailbox's Bayes store, in its
// SpamAssassin directory beside that store, and the temporary name it is
// written under (one run at a time: the run lock).
inline constexpr char kMemoryFileName[] = "learned";
inline constexpr char kMemoryTempName[] = ".learned.tmp";

// A Maildir's subdirectories: new messages and seen ones.
inline constexpr char kNewDir[] = "new";
inline constexpr char kCurDir[] = "cur";

}  // namespace learn
