// The black/white list pass: every per-mailbox list entry of the panel
// database, sent to sievectl one entry at a time.
#pragma once

#include <mysql.h>

struct RestoreRun;

// 0 when the pass ran to its end (single entries that sievectl refused are
// logged and counted, not fatal); -1 when a query could not be built, run
// or read. conn stays open. Each entry goes to run.actions and is counted
// in run.tally.
int restore_spam_lists(MYSQL *conn, RestoreRun &run);
