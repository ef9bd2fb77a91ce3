// The spam-filter service as the stand-in sievectl runs it: one spamd on
// the socket spam-hook's spamc talks to, reading the site configuration
// that sievectl writes and, when mailbox users' own preferences are
// honoured, each mailbox's user_prefs under the mailnames tree.
//
// Its state lives in the stand-ins' directory: the site configuration
// (seeded from the system's default SpamAssassin configuration on first
// use), the daemon's options, pid file and log. A file kSpamdMaskFile there
// masks the service, as an administrator masks a unit: start and restart
// then leave the daemon alone (tests that need no daemon use it).
#pragma once

#include "state_dir.h"

#include <string>

namespace kcp_standins {

inline constexpr char kSpamdProgram[] = "/usr/sbin/spamd";
// The system's SpamAssassin site configuration, which kSiteConfigDir is
// seeded from.
inline constexpr const char *kSystemSpamConfigDir = kelto::kSpamAssassinSiteDir;
inline constexpr auto kSiteConfigDirStorage = state_path("spamassassin");
inline constexpr const char *kSiteConfigDir = kSiteConfigDirStorage.data();
// The file of the site settings in kSiteConfigDir; SpamAssassin reads the
// directory's *.cf files in name order, so it comes after local.cf.
inline constexpr char kSiteSettingsFile[] = "panel.cf";
inline constexpr auto kSpamdOptionsFileStorage = state_path("spamd.options");
inline constexpr const char *kSpamdOptionsFile = kSpamdOptionsFileStorage.data();
inline constexpr auto kSpamdPidFileStorage = state_path("spamd.pid");
inline constexpr const char *kSpamdPidFile = kSpamdPidFileStorage.data();
inline constexpr auto kSpamdLogFileStorage = state_path("spamd.log");
inline constexpr const char *kSpamdLogFile = kSpamdLogFileStorage.data();
inline constexpr auto kSpamdMaskFileStorage = state_path("spamd.masked");
inline constexpr const char *kSpamdMaskFile = kSpamdMaskFileStorage.data();
// The unprivileged user spamd's children run as. It owns each mailbox's
// SpamAssassin directory, where spamd keeps the mailbox's Bayes store.
inline constexpr char kSpamdUser[] = "debian-spamd";
// A mailbox's preferences: <mailnames>/<domain>/<local>/.spamassassin/user_prefs
// (spamd fills %d and %l from the user spamc names); its Bayes store
// (bayes_toks, bayes_seen) lies beside them.
inline constexpr const char *kUserPrefsDirName = kelto::kSpamAssassinDirName;
inline constexpr char kUserPrefsFileName[] = "user_prefs";
// How long a start waits for the daemon to answer, and a stop for it to end.
inline constexpr unsigned kSpamdStartSeconds = 60;
inline constexpr unsigned kSpamdStopSeconds = 20;

// What "start" sets and "restart" reuses.
struct SpamdOptions {
    unsigned max_children = 5;
    bool server_configs = false;
    bool user_configs = false;
};

// Makes kSiteConfigDir when missing: a copy of the system's configuration
// files, put in place whole. 0, or -1 after a message on stderr.
int site_config_ensure();

// Saves and reads the options (defaults when none were saved). save: 0, or
// -1 after a message on stderr.
int spamd_options_save(const SpamdOptions &options);
SpamdOptions spamd_options_load();

// Starts spamd with the saved options unless it runs already, and waits
// until it answers. 0 when it answers (or the service is masked); -1 after
// a message on stderr.
int spamd_start();

// Stops a running spamd and starts it again with the saved options, so it
// reads its configuration anew. 0 / -1 as spamd_start.
int spamd_restart();

}  // namespace kcp_standins
