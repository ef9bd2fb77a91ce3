// The corrections of one mailbox: what its user put into its Spam folder
// after the filter had passed it as clean (spam) and into its ham folder
// (ham), taught once each to the mailbox's Bayes store and remembered
// beside it; then, on request, the taught ham returned to the inbox and
// old spam removed.
#pragma once

#include "learn_run.h"

#include <string>

// Learns what is new in the folders of mailbox local@domain (names as the
// panel database spells them), whose domain directory is open as
// domain_dir. Failures are logged and counted in run.tally; the mailbox's
// mark then stays where it was, so the next run tries again.
void learn_mailbox(int domain_dir, const std::string &domain, const std::string &local, LearnRun &run);
