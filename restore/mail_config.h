// The mail-configuration pass: server-wide spam settings, then for every
// mailbox of every mail domain of the run's scope its settings, its .qmail clean-up and one
// spam handler for the mailbox and each alias, active when the mailbox's
// filter is on.
#pragma once

#include "kelto/mail_scope.h"

#include <mysql.h>
#include <vector>

struct RestoreRun;

// Walks domains (as the scope gave them). 0 when every domain was walked; -1 when a statement could not be built or
// run, or a handler could not be set (work done for earlier mailboxes stays
// done). Rows whose names are empty or cannot be a path component are
// logged and skipped. conn stays open. Every change goes through
// run.actions; run.tally counts what was walked and changed.
int restore_spam_mail_config(MYSQL *conn, const std::vector<kelto::MailDomainRow> &domains, RestoreRun &run);

// Makes sure the recipient "<local>@<domain>" has its spam handler, with the
// activity that action (HANDLER_ACTIVATE or HANDLER_DEACTIVATE) gives it.
// The recipient counts as seen for --prune. 0, or -1 when the address is
// too long.
int restore_spam_hook(const char *local, const char *domain, unsigned action, RestoreRun &run);
