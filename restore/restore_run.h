// The state one restore run carries through its passes: where changes go,
// the index of the store's spam handlers, and the tally that --verbose
// reports.
#pragma once

#include "restore_actions.h"
#include "spam_handler_index.h"

#include "kelto/mail_scope.h"

#include <cstdio>
#include <string>
#include <vector>

struct RestoreTally {
    unsigned domains = 0;
    unsigned mailboxes = 0;
    unsigned aliases = 0;
    unsigned created = 0;
    unsigned activated = 0;    // existing handlers whose activity changed to active
    unsigned deactivated = 0;  // ... to inactive
    unsigned pruned = 0;
    unsigned list_entries = 0;
    unsigned failures = 0;  // settings, list entries and handlers that could not be set
};

struct RestoreRun {
    RestoreActions &actions;
    SpamHandlerIndex &index;
    // What the run restores: the whole server or the named domains and
    // mailboxes.
    const kelto::MailScope &scope;
    // Progress lines go here when the run is verbose; null otherwise.
    FILE *progress = nullptr;
    RestoreTally tally{};
    // In a scoped run, "local@domain" of every mailbox the mail pass
    // walked: the list pass sends only their entries.
    std::vector<std::string> scoped_mailnames{};
};

// The final summary line of a verbose run.
void print_summary(FILE *out, const RestoreTally &tally);
