// The mailboxes a spam-learn run walks: every mailbox of a domain with
// mail service whose spam filter is on, or those of the --domain and
// --mailbox scope, read from the panel database at once, so that no
// connection stays open while spamd learns.
#pragma once

#include "kelto/mail_scope.h"

#include <optional>
#include <string>
#include <vector>

// A domain of the walk and the local parts of its mailboxes whose filter is
// on, as the database spells them.
struct DomainWalk {
    std::string name;
    std::vector<std::string> locals;
};

// The walk. Names that cannot be a directory are logged and skipped, as
// spam-restore skips them; an unknown name of the scope refuses the whole
// walk. nullopt after a report.
std::optional<std::vector<DomainWalk>> read_walk(const kelto::MailScope &scope);
