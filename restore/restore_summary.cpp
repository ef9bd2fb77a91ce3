/*
 * Writes the whole RestoreTally to out as a single line, each counter labelled, in the order the
 * struct declares them.
 */
#include "restore_run.h"

void print_summary(FILE *out, const RestoreTally &tally)
{
    // A lost progress line changes nothing of the restore.
    (void)fprintf(out,
                  "summary: domains %u, mailboxes %u, aliases %u, handlers created %u, activated %u, "
                  "deactivated %u, pruned %u, list entries %u, failures %u\n",
                  tally.domains, tally.mailboxes, tally.aliases, tally.created, tally.activated,
                  tally.deactivated, tally.pruned, tally.list_entries, tally.failures);
}
