// spam-learn's command line.
#pragma once

#include "kelto/mail_scope.h"

#include <optional>
#include <string>

struct LearnOptions {
    bool help = false;
    bool dry_run = false;
    bool verbose = false;
    bool return_ham = false;
    bool report = false;      // --report: the stores' counts, nothing learned
    bool json = false;        // --json: the report as one JSON object per line
    unsigned expunge_after_days = 0;  // 0: old spam stays
    std::string ham_folder;   // a Maildir++ folder name with its leading dot
    kelto::MailScope scope;   // --domain and --mailbox
};

// The longest --expunge-after: a hundred years.
inline constexpr unsigned kMaxExpungeDays = 36500;

// The options of argv; nullopt after a message on standard error when an
// option is unknown, lacks its value, or a word is no option; when the ham
// folder is no Maildir++ folder name (one path component that starts with
// a dot) or is the Spam folder; when --expunge-after is no whole number of
// days from 1 to kMaxExpungeDays; when --json comes without --report, or
// --report with an option that changes something (--dry-run, --return-ham,
// --expunge-after).
std::optional<LearnOptions> parse_learn_options(int argc, char **argv);

// The usage line and every option, on standard output.
void print_learn_help(const char *program);
