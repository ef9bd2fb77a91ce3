// spam-learn: teaches each mailbox's Bayes store the corrections its user
// made, read from the mailbox's folders.
//
//   spam-learn [--dry-run] [--verbose] [--domain NAME]... [--mailbox ADDRESS]...
//              [--ham-folder NAME] [--return-ham] [-h|--help]
//
// For every mailbox of the panel database whose spam filter is on (domains
// with mail service only) and that has a Maildir and a SpamAssassin
// directory on disk: a message in the Spam folder without the filter's mark
// is taught as spam, every message in the ham folder (.NotSpam) as ham,
// through spamd (spamc -L), once each; the mailbox's memory of what was
// taught lies beside its Bayes store.
//
// Exit status 0 when every correction was learned or skipped by rule, 255
// on any failure (the run goes on to the other mailboxes; what failed is
// tried again by the next run), on a usage error, and when the database or
// the run lock cannot be had.
#pragma once

int spam_learn_main(int argc, char **argv);
