// Teaching one message to a mailbox's Bayes store through the running
// spamd:
//   /usr/bin/spamc -L spam|ham -u ADDRESS -U /tmp/spamd_full.sock
// with the message as standard input. spamd keeps the store in the
// mailbox's SpamAssassin directory (its virtual configuration directory
// %d/%l/.spamassassin), so ADDRESS is spelled as in the panel database,
// as the directories are named.
#pragma once

#include <string>
#include <string_view>

enum class SpamcLearned {
    learned,     // exit 0: learned, or learned before
    refused,     // spamd answers but does not accept learning (no --allow-tell)
    spamd_down,  // nothing answers on spamd's socket
    failed,      // this message was not learned for another reason; detail says which
};

struct SpamcOutcome {
    SpamcLearned result = SpamcLearned::failed;
    // failed: "spamc ended with exit status N", "... killed by signal N"
    // or why spamc could not be started.
    std::string detail;
};

// Runs spamc with message (the bytes that were read and judged, never the
// live file, which its user may change meanwhile) as its standard input
// and /dev/null for its output, and waits for it. learn_type is "spam" or
// "ham". spamc's exit status alone does not tell a spamd that refuses
// learning from a message it could not send: when spamc fails, spamd is
// asked itself (spamd_tell_probe) before the outcome says refused or
// spamd_down.
SpamcOutcome spamc_learn(std::string_view message, const char *learn_type, const std::string &address);
