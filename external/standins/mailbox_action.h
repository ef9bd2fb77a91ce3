// What a mailbox does with spam, as the chain stand-in reads it: one-line
// setting files in the mailbox's directory,
//   <kMailnamesDir>/<domain>/<local>/.spam-action
// holding "save", "delete" or a folder word (the mailbox owner's choice of
// where kept spam goes), and
//   <kMailnamesDir>/<domain>/<local>/.spam-filter
// holding "on" or "off". The stand-in sievectl writes both.
#pragma once

#include "kelto/external.h"

#include <optional>
#include <string>
#include <string_view>

namespace kcp_standins {

// The mailboxes' tree (the table of fixed paths) and the setting files'
// names in a mailbox directory.
using kelto::kMailnamesDir;
inline constexpr char kMailboxActionFile[] = ".spam-action";
inline constexpr char kMailboxFilterFile[] = ".spam-filter";
inline constexpr char kMailboxFilterOn[] = "on";
inline constexpr char kMailboxFilterOff[] = "off";
// The template of the panel's spam handlers, which the chain skips for a
// mailbox whose filter is off.
using kelto::external::kSpamHandlerTemplate;

// "<kMailnamesDir>/<domain>/<local>/<name>". Both parts must already be
// single path components (kelto::path_component_ok).
std::string mailbox_path(std::string_view domain, std::string_view local, std::string_view name);

// The action word of the mailbox: the first line of its setting file
// without surrounding blanks; "save" when the file is missing or holds only
// blanks. nullopt, logged at LOG_ERR, when the file exists but cannot be
// read: delivery must not guess a mailbox's wish.
std::optional<std::string> mailbox_action_read(std::string_view domain, std::string_view local);

// True when the mailbox's filter file says kMailboxFilterOff; a missing or
// unreadable file leaves the filter to the handler registry alone.
bool mailbox_filter_off(std::string_view domain, std::string_view local);

}  // namespace kcp_standins
