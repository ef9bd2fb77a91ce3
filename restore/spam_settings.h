// SpamAssassin settings of one mailbox, or of the server-wide record "*@*",
// from the panel database to one sievectl command line (more when its list
// entries do not fit one).
#pragma once

#include <mysql.h>

class RestoreActions;

// Applies the settings of mailname ("local@domain", or "*@*" for the
// server-wide record). conn may be nullptr: a connection is then opened and
// closed here. 0 when there was nothing to do (no spam-filter package, no
// spamfilter record) or sievectl accepted every command; -1, reported
// through print_error, on any failure. Never ends the process except through
// the component lookup (status 1 when the panel does not record the spam
// filter's package at all). Each command line goes to actions.
int apply_spam_settings(const char *mailname, MYSQL *conn, RestoreActions &actions);

// apply_spam_settings for "<mailbox>@<domain>" whose "spamfilter" column
// the caller has read with the mailbox's row (null: NULL in the database),
// so that no statement reads it again; -1 with "empty mailname or
// maildomain" when either name is null or empty.
int apply_mailbox_spam_settings(const char *mailbox, const char *domain, const char *spamfilter, MYSQL *conn,
                                RestoreActions &actions);

// apply_spam_settings for the server-wide record.
int apply_server_spam_settings(MYSQL *conn, RestoreActions &actions);
