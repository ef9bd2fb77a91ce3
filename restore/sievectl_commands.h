// The sievectl command lines of one spam-filter record, from its settings
// as the panel database gives them. Only builds and hands over command
// lines: no database, no process of its own.
#pragma once

#include "kelto/external.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One black or white list entry: option is "--add-to-<list kind>", value
// the sender pattern (never empty).
struct SpamListEntry {
    std::string option;
    std::string value;
};

// The settings of one record. Values that must not be empty are checked by
// whoever reads them: an empty one is left out before it gets here.
struct SpamSettings {
    // "local@domain" of a mailbox, or "*@*" for the server-wide record.
    std::string mailname;
    bool server_wide = false;

    // Server-wide record only.
    bool server_configs = false;  // "--enable-server-configs"
    bool user_configs = false;    // "--enable-user-configs", only with server_configs
    unsigned max_children = kelto::external::kSievectlDefaultMaxChildren;

    // Mailbox record only: the filter on (with action, "delete" or "save"),
    // off, or unset when the mailbox has no mail row.
    std::optional<bool> filter_on;
    std::string action;

    std::optional<std::string> score;        // "--sensitivity" SCORE
    std::optional<std::string> subject_tag;  // "--modify-header" TAG; empty: "--not-modify-header"
    std::vector<SpamListEntry> entries;      // in the panel's order
};

// Runs one command line (argv[0] is "sievectl", null-terminated); 0 when
// sievectl accepted it.
using SievectlRun = std::function<int(const char *const argv[])>;

// Hands settings to run as command lines of at most 99 entries: the first
// holds the base ("sievectl", plus "--mailname" and the address for a
// mailbox), the switches, the settings and as many list entries as fit;
// each further one holds the base and the next list entries. An option is
// never separated from its value. A continuation runs only with at least one
// entry in it, so no command line is ever the bare base. An entry that does
// not fit even a fresh command line is reported (print_error, status 0) and
// left out. 0 when every command line was accepted; -1 at the first one
// that was not (the rest are not run).
int run_sievectl_commands(const SpamSettings &settings, const SievectlRun &run);
