// Teaching one message to a mailbox's Bayes store through the running
// spamd:
//   /usr/bin/spamc -L spam|ham -u ADDRESS -U /tmp/spamd_full.sock
// with the message as standard input. spamd keeps the store in the
// mailbox's SpamAssassin directory (its virtual configuration directory
// %d/%l/.spamassassin), so ADDRESS is spelled as in the panel database,
// as the directories are named.
#pragma once

#include <string>

enum class SpamcLearned {
    learned,     // exit 0: learned, or learned before
    refused,     // exit 74: spamd does not accept learning (no --allow-tell)
    spamd_down,  // exit 70 (no socket) or 69 (nobody listens on it)
    failed,      // any other end; detail says which
};

struct SpamcOutcome {
    SpamcLearned result = SpamcLearned::failed;
    // failed: "exit status N", "killed by signal N" or why spamc could not
    // be started.
    std::string detail;
};

// Runs spamc with fd (a regular file, read from offset 0) as its standard
// input and /dev/null for its output, and waits for it. learn_type is
// "spam" or "ham".
SpamcOutcome spamc_learn(int fd, const char *learn_type, const std::string &address);
