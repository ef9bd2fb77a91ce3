// The panel components outside this system, as the system sees them: the
// spam-filter utility sievectl, the store synchronisation utility hooksync
// and the mail handler chain that runs spam-hook. Every path, command word
// and contract value of those components is here; their paths and names
// come from the table of fixed paths (cmake/fixed_paths.cmake, generated
// into kelto/fixed_paths.h), which the install rules of the stand-ins read
// too.
#pragma once

#include "kelto/fixed_paths.h"

#include <array>

namespace kelto::external {

// ---------------------------------------------------------------- panel utilities

// A panel utility lies in the admin/bin directory under the product root
// (the configuration variable PRODUCT_ROOT_D): kAdminUtilityPathFormat
// takes the root and the utility's name.
using kelto::kAdminUtilityPathFormat;

// The panel's library directory, and the format of a program's path in it
// (directory, name).
using kelto::kPanelLibDir;
inline constexpr char kLibUtilityPathFormat[] = "%s/%s";

// ---------------------------------------------------------------- sievectl

// The spam-filter utility: run as the admin utility of this name, with
// "sievectl" as element 0 of its argument vector. Exit status 0 means the
// command succeeded; any other status or an end by a signal is a failure.
// No caller reads its output on success.
using kelto::kSievectlName;

// The file whose existence says that the spam filter's package is really
// installed; the format takes the product root.
using kelto::kSievectlInstalledFormat;

// Its command lines (every value is one separate argument; no shell):
//   "restart"
//   "start" ["--enable-server-configs" ["--enable-user-configs"]]
//           "--max-children" N [SETTINGS] [ENTRIES]
//   "--mailname" ADDRESS ["--enable-mailname" "--action" ACTION |
//           "--disable-mailname"] [SETTINGS] [ENTRIES]
//   ENTRIES                              (continuation of the server-wide record)
//   "--add-to-blacklist"|"--add-to-whitelist" VALUE "--mailname" ADDRESS
// SETTINGS: ["--sensitivity" SCORE] ["--modify-header" TAG | "--not-modify-header"]
// ENTRIES:  one or more "--add-to-<list kind>" VALUE
// ADDRESS is a mailbox address (local part, at sign, domain), never "*@*";
// N is a decimal number; ACTION is kSpamActionDelete or kSpamActionSave.
inline constexpr char kSievectlRestart[] = "restart";
inline constexpr char kSievectlStart[] = "start";
inline constexpr char kSievectlEnableServerConfigs[] = "--enable-server-configs";
inline constexpr char kSievectlEnableUserConfigs[] = "--enable-user-configs";
inline constexpr char kSievectlMaxChildren[] = "--max-children";
inline constexpr char kSievectlMailname[] = "--mailname";
inline constexpr char kSievectlEnableMailname[] = "--enable-mailname";
inline constexpr char kSievectlDisableMailname[] = "--disable-mailname";
inline constexpr char kSievectlAction[] = "--action";
inline constexpr char kSievectlSensitivity[] = "--sensitivity";
inline constexpr char kSievectlModifyHeader[] = "--modify-header";
inline constexpr char kSievectlNotModifyHeader[] = "--not-modify-header";
inline constexpr char kSievectlAddToBlacklist[] = "--add-to-blacklist";
inline constexpr char kSievectlAddToWhitelist[] = "--add-to-whitelist";
// "--add-to-%s" filled with a list kind.
inline constexpr char kSievectlAddToListFormat[] = "--add-to-%s";
inline constexpr std::array<const char *, 4> kSievectlListKinds = {"blacklist", "whitelist", "unblacklist",
                                                                    "unwhitelist"};
// The default of "--max-children" when the panel stores no usable number.
inline constexpr unsigned kSievectlDefaultMaxChildren = 5;
// The server-wide spam-filter record's name; never passed with "--mailname".
inline constexpr char kServerWideMailname[] = "*@*";

// The spam-filter service's daemon, which sievectl starts and restarts,
// answers spamc on this Unix socket.
using kelto::kSpamdSocket;

// ---------------------------------------------------------------- mail handler chain

// The chain, at kChainPath, runs a mailbox's active handlers of the handler
// store's hook kBeforeLocalHook during delivery; handlers of the template
// kSpamHandlerTemplate are the spam filter's.
using kelto::kBeforeLocalHook;
using kelto::kChainPath;
using kelto::kSpamHandlerTemplate;

// What a mailbox does with spam: the chain's action word for spam-hook
// (argument 1; any other word files spam into the mailbox's Spam folder)
// and the value of sievectl's "--action".
inline constexpr char kSpamActionSave[] = "save";
inline constexpr char kSpamActionDelete[] = "delete";

// How the chain runs a handler program such as spam-hook:
//   argv[kChainActionArgument]    the action word
//   argv[kChainMailnameArgument]  the mailbox's mail name (local@domain)
//   environment kDeliveredToVariable: the recipient address
//   stdin   the message, a file that can be read from offset 0 again
//   stdout  the message to deliver, read only on "PASS"
//   stderr  ends with kVerdictPass or kVerdictStop (four bytes, no newline)
//   exit    kChainExitPass with "PASS" (go on delivering), kChainExitStop
//           with "STOP" (delivery of this message ends), kChainExitFailure
//           when the handler failed
inline constexpr int kChainActionArgument = 1;
inline constexpr int kChainMailnameArgument = 3;
inline constexpr char kDeliveredToVariable[] = "DELIVERED_TO";
inline constexpr char kVerdictPass[] = "PASS";
inline constexpr char kVerdictStop[] = "STOP";
inline constexpr int kChainExitPass = 0;
inline constexpr int kChainExitStop = 1;
inline constexpr int kChainExitFailure = 255;

// ---------------------------------------------------------------- hooksync

// The handler store's synchronisation utility, run with the one argument
// "refresh" after each change of the store, and only when its path is a
// regular file with the owner's execute bit. Exit status 0 means the chain
// now sees the changed store. It lies in kPanelLibDir.
using kelto::kHooksyncName;
using kelto::kHooksyncPath;
inline constexpr char kHooksyncRefresh[] = "refresh";

}  // namespace kelto::external
