// One spam-learn run: its options, its start, what it does to the
// mailboxes and its counts, shared by the walk over the panel's mailboxes
// and the work on each mailbox.
#pragma once

#include "learn_actions.h"
#include "learn_options.h"
#include "learn_tally.h"

#include <ctime>
#include <string>

struct LearnRun {
    const LearnOptions &options;
    LearnActions &actions;
    // When the run started, before anything was listed: the mark that a
    // mailbox's memory gets once everything in its folders was handled,
    // and the time from which the age of old spam is counted.
    time_t start;
    // The mail names directory (KELTO_MAILNAMES_D), for the messages' paths.
    std::string mailnames;
    LearnTally tally;
    // spamd refused learning or does not answer: said once, nothing more
    // is taught in this run.
    bool stopped = false;
};
