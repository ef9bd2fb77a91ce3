// --prune: the spam handlers of recipients that are no longer a mailbox or
// alias of a mail domain.
#pragma once

struct RestoreRun;

// Removes, through run.actions, every spam handler (template exactly
// "spam", hook "before-local", type "recipient") of the store whose
// recipient the passes did not meet; handlers of other templates that only
// contain "spam" in their names, and a second handler of a recipient that
// is still there, are left alone. Only meaningful after both passes
// succeeded. A handler that cannot be removed is logged and counted as a
// failure; the others are still removed.
void prune_spam_handlers(RestoreRun &run);
