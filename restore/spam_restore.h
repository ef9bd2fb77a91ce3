// spam-restore: rebuilds all spam-filter state of the server from the panel
// database.
//
//   spam-restore [--no-restart-service] [--dry-run] [--prune] [--verbose]
//                [-h|--help]
//
// --dry-run prints every change instead of making it; --prune also removes
// the spam handlers of recipients that are gone; --verbose reports each
// domain and a summary on standard error (with --help: documents the
// options).
//
// Exit status 0 on success (single settings or list entries that sievectl
// refused are logged, not fatal), 255 when the database cannot be reached
// or a pass fails, 1 when the support library ends the process (the panel
// does not record the spam filter's package, memory).
#pragma once

int spam_restore_main(int argc, char **argv);
