// What a spam-learn run did, counted: for --verbose on standard error and
// for the one summary line in syslog.
#pragma once

#include <cstdio>

struct LearnTally {
    unsigned mailboxes = 0;           // walked: filter on, Maildir and SpamAssassin directory there
    unsigned without_maildir = 0;     // no mailbox directory or Maildir on disk
    unsigned without_store_dir = 0;   // no SpamAssassin directory: spamd keeps no store for it
    unsigned judged = 0;              // messages not met before, looked at
    unsigned learned_spam = 0;
    unsigned learned_ham = 0;
    unsigned returned_ham = 0;        // moved into the inbox (--return-ham)
    unsigned marked = 0;              // in the Spam folder with the filter's mark
    unsigned filed = 0;               // in the Spam folder without any verdict of the filter
    unsigned too_large = 0;           // over the scanning limit
    unsigned empty = 0;
    unsigned not_a_file = 0;          // links, directories, devices, FIFOs, sockets
    unsigned foreign = 0;             // files of another user than the mailbox's owner (also failures)
    unsigned expunged = 0;            // old spam removed (--expunge-after)
    unsigned failures = 0;

    // Judged and never to be taught, though not the filter's own.
    unsigned skipped() const { return too_large + empty + not_a_file + foreign; }
};

// "domain NAME: ..." with what the domain's mailboxes added to the tally.
void print_domain_progress(FILE *to, const char *domain, const LearnTally &before, const LearnTally &after);

// "summary: ..." with every count.
void print_learn_summary(FILE *to, const LearnTally &tally);

// The run's one line for syslog, at LOG_INFO: key=value pairs.
void log_learn_summary(const LearnTally &tally, bool dry_run);
