// Stand-in for the panel's mail handler chain, for tests and demonstrations:
//
//   <kChainPath> RECIPIENT < message
//
// usable as a mailbox's only .qmail delivery line. For the mail name
// RECIPIENT (local@domain) it runs the active handlers of hook kChainHook
// ("before-local"), lowest priority first, each with
//   argv    executable, action word, context, mail name
//   env     DELIVERED_TO=RECIPIENT
//   stdin   a seekable copy of the message
// and judges each by its exit status and the last four bytes of its
// standard error ("PASS" with 0, "STOP" with 1; the bytes before them are
// passed on to the chain's standard error). A PASS hands the handler's
// standard output to the next handler as the message. When every handler
// passed, deliverquota stores the message in the mailbox's Maildir.
//
// The action word is the mailbox's (mailbox_action.h); the handler's
// "context" parameter is passed as it is stored. For a mailbox whose filter
// is recorded off, handlers of the spam template are skipped.
//
// Exit statuses are qmail-local's: 99 when the message was delivered or a
// handler stopped it, 111 ("try again later", nothing delivered) for every
// failure. Never 100: a bounce would lose a message the chain failed on.
#pragma once

#include "kelto/external.h"
#include "kelto/unique_fd.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kcp_standins {

// Where the stand-in is installed, and the stage of delivery whose handlers
// it runs: the outside components' contract.
using kelto::external::kChainPath;
inline constexpr const char *kChainHook = kelto::external::kBeforeLocalHook;
// The mailbox's Maildir, inside its directory under kMailnamesDir.
using kelto::kMaildirName;
// The chain's temporary message files: unnamed (O_TMPFILE) files here.
inline constexpr char kChainSpoolDir[] = "/tmp";
// The verdict is this many bytes at the end of a handler's standard error.
inline constexpr std::size_t kVerdictSize = 4;

inline constexpr int kQmailDeliveredStop = 99;
inline constexpr int kQmailTryLater = 111;

// A recipient taken apart at its first at sign.
struct ChainMailbox {
    std::string mailname;  // as given: DELIVERED_TO and argv[3]
    std::string local;
    std::string domain;
};

// RECIPIENT split into a local part and a domain that are each a single
// path component; nullopt, logged at LOG_ERR, for anything else.
std::optional<ChainMailbox> chain_mailbox(const char *recipient);

// Names of the active handlers of hook for mailname, in the chain's order
// (handlers_sort), each once. The registry keeps targets in lower case, so
// the lookup uses mailname in lower case. nullopt after a logged failure.
std::optional<std::vector<std::string>> chain_active_handlers(std::string_view mailname, const char *hook);

// A new unnamed read-write file in kChainSpoolDir; invalid after a logged
// failure. It vanishes with its last descriptor, on every way out.
kelto::UniqueFd chain_spool_file();

// Sets fd's offset back to 0; false after a logged failure.
bool chain_rewind(int fd);

// Copies standard input into a new spool file, rewound; invalid after a
// logged failure.
kelto::UniqueFd chain_spool_stdin();

// Writes all of bytes to fd, continuing after short writes. false after a
// logged failure.
bool chain_write(int fd, std::string_view bytes);

// Copies from one descriptor to another up to the end of input, or up to
// limit bytes when a limit is given; never reads beyond it. false after a
// logged failure.
bool chain_copy(int from, int to, std::optional<off_t> limit);

enum class ChainVerdict { Pass, Stop, Failure };

// A handler's verdict from the last kVerdictSize bytes of its standard
// error (shorter when it wrote less) and its exit code (-1: no exit code,
// e.g. killed): Pass only for "PASS" with status 0, Stop only for "STOP"
// with status 1; any other pair is a Failure.
ChainVerdict chain_verdict(std::string_view tail, int exit_code);

// What every handler of one delivery gets besides the message.
struct ChainCall {
    std::string action;
    const ChainMailbox *mailbox;
};

// Runs handler name with message (rewound first) on its standard input and
// waits for it. On Pass, message becomes the handler's output, rewound. A
// record without a usable executable, a handler that passes on an empty
// message for a non-empty one, and every system failure are a Failure,
// logged at LOG_ERR.
ChainVerdict chain_run_handler(const std::string &name, const ChainCall &call, kelto::UniqueFd &message);

// Stores message (rewound first) in the mailbox's Maildir with deliverquota.
// 0 when deliverquota ended with 0; -1, logged, otherwise.
int chain_deliver(int message, const ChainMailbox &mailbox);

// One whole delivery of standard input to recipient: kQmailDeliveredStop
// or kQmailTryLater.
int chain_run(const char *recipient);

}  // namespace kcp_standins
