// What the stand-in sievectl does with an accepted command: it keeps
// SpamAssassin's configuration for real.
//   start    saves the daemon's options, applies the settings and list
//            entries to the site configuration, starts spamd if it is not
//            running (spamd_service.h)
//   ENTRIES  applies the list entries to the site configuration
//   --mailname ADDRESS ...
//            applies the settings and entries to the mailbox's user_prefs
//            and records its filter on/off and action where the chain
//            reads them (mailbox_action.h); all files belong to the owner
//            of the mailbox's directory. A mailbox without a directory has
//            nothing to configure: a note on stderr, and success.
//   restart  restarts spamd so it reads the configuration anew
#pragma once

#include "sievectl_grammar.h"

namespace kcp_standins {

// 0, or -1 after a message on stderr.
int sievectl_apply(const SievectlCommand &command);

}  // namespace kcp_standins
