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
    std::string ham_folder;   // a Maildir++ folder name with its leading dot
    kelto::MailScope scope;   // --domain and --mailbox
};

// The options of argv; nullopt after a message on standard error when an
// option is unknown, lacks its value, or a word is no option, or when the
// ham folder is no Maildir++ folder name (one path component that starts
// with a dot) or is the Spam folder.
std::optional<LearnOptions> parse_learn_options(int argc, char **argv);

// The usage line and every option, on standard output.
void print_learn_help(const char *program);
