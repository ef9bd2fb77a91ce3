/*
 * Formats a LearnTally in three ways: one domain's share of a run, the whole run's counts on a
 * stream, and one syslog line. Each function is independent and only reads the tally it is given.
 */
#include "learn_tally.h"

#include "kelto/log.h"

// Each count is after minus before, taken from two snapshots around one domain; judged at 10
// before and 14 after prints 4. skipped() is a sum, so its difference works the same way.
void print_domain_progress(FILE *to, const char *domain, const LearnTally &before, const LearnTally &after)
{
    // A lost progress line changes nothing of the run.
    (void)fprintf(to,
                  "domain %s: %u mailboxes, %u judged, %u spam, %u ham, %u marked, %u filed, %u skipped, "
                  "%u expunged, %u failures\n",
                  domain, after.mailboxes - before.mailboxes, after.judged - before.judged,
                  after.learned_spam - before.learned_spam, after.learned_ham - before.learned_ham,
                  after.marked - before.marked, after.filed - before.filed, after.skipped() - before.skipped(),
                  after.expunged - before.expunged, after.failures - before.failures);
}

// The filter's own spam is printed as marked plus filed, followed by each of them; skipped is
// printed as its total and then its four parts.
void print_learn_summary(FILE *to, const LearnTally &tally)
{
    (void)fprintf(to,
                  "summary: mailboxes %u (not walked: %u without a Maildir, %u without a SpamAssassin directory), "
                  "judged %u, learned spam %u, learned ham %u, returned ham %u, the filter's own spam %u "
                  "(marked %u, filed %u), skipped %u (too large %u, empty %u, not a file %u, not the owner's %u), "
                  "expunged %u, failures %u\n",
                  tally.mailboxes, tally.without_maildir, tally.without_store_dir, tally.judged, tally.learned_spam,
                  tally.learned_ham, tally.returned_ham, tally.marked + tally.filed, tally.marked, tally.filed,
                  tally.skipped(), tally.too_large, tally.empty, tally.not_a_file, tally.foreign, tally.expunged,
                  tally.failures);
}

void log_learn_summary(const LearnTally &tally, bool dry_run)
{
    // Unlike the stream summary, this line has no skipped total and no counts of mailboxes that
    // were not walked; dry_run only adds the prefix.
    kelto_log(LOG_INFO,
              "%smailboxes=%u judged=%u spam=%u ham=%u returned=%u marked=%u filed=%u too_large=%u empty=%u "
              "not_a_file=%u foreign=%u expunged=%u failures=%u",
              dry_run ? "dry-run " : "", tally.mailboxes, tally.judged, tally.learned_spam, tally.learned_ham,
              tally.returned_ham, tally.marked, tally.filed, tally.too_large, tally.empty, tally.not_a_file,
              tally.foreign, tally.expunged, tally.failures);
}
