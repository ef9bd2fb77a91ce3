// spam-learn --report: for each mailbox of the walk, its Bayes store's
// spam, ham and token counts, read from the store itself, whether
// SpamAssassin uses the store yet (both counts at least the minimums of
// the site settings and the mailbox's user_prefs, 200 and 200 by
// default), and how many messages spam-learn taught it (from its memory).
// "Bayes never kicks in" is the question it answers; sa-learn --dump magic
// answers it too, at about 0.7 s and 115 MB per mailbox.
//
// One line per mailbox on standard output:
//   alice@example.com: spam 3, ham 2, tokens 1520; not used yet (needs 200 spam, 200 ham); taught spam 2, ham 2
//   bob@example.com: no Bayes store; taught spam 0, ham 0
// or with --json one object per line:
//   {"mailbox":"alice@example.com","nspam":3,"nham":2,"ntokens":1520,"ready":false,"taught_spam":2,"taught_ham":2}
// where a mailbox without a store has null counts. A report changes
// nothing and starts no process.
#pragma once

#include "learn_options.h"
#include "learn_walk.h"

#include <string>
#include <vector>

// Reports every mailbox of walk below the mail names directory mailnames.
// A mailbox whose store, memory or directories cannot be read (a damaged
// or foreign file named bayes_toks, a link) is logged and left out; the
// others go on. --verbose adds a summary line on standard error. True
// when every mailbox was reported.
bool report_stores(const std::vector<DomainWalk> &walk, const LearnOptions &options, const std::string &mailnames);
