/*
 * Carries out one parsed sievectl command: restarting or starting spamd, updating the site-wide
 * preferences file, or updating one mailbox. A preferences update reads the current file, applies
 * the command through SpamPrefs and writes the result back with write_file_at, so unchanged
 * content is left alone. Mailbox directories are opened with open_directory_nofollow from local
 * and domain parts that were first checked as single path components. Each step prints its own
 * message on stderr and returns -1, and 0 means success.
 */
#include "sievectl_apply.h"

#include "config_write.h"
#include "kelto/external.h"
#include "kelto/path_component.h"
#include "mailbox_action.h"
#include "spam_prefs.h"
#include "spamd_service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>

namespace kcp_standins {

namespace ext = kelto::external;

namespace {

// Owner root, group root, mode 0644.
constexpr FileOwner kSiteFile{0, 0, 0644};

int fail(const char *what, const std::string &where)
{
    // This reads errno, so it must be called right after the call that failed.
    fprintf(stderr, "sievectl: %s %s: %s\n", what, where.c_str(), strerror(errno));
    return -1;
}

// Applies command's settings and entries to the configuration file name in
// dir.
int update_prefs(int dir, const char *name, const SievectlCommand &command, const FileOwner &owner,
                 const std::string &where)
{
    // A missing file reads as "", so SpamPrefs starts from empty text.
    std::optional<std::string> text = read_file_at(dir, name);
    if (!text) {
        return fail("cannot read", where);
    }
    SpamPrefs prefs(*text);
    prefs.apply(command);
    return write_file_at(dir, name, prefs.text(), owner) < 0 ? fail("cannot write", where) : 0;
}

int update_site(const SievectlCommand &command)
{
    // site_config_ensure must succeed before the directory is opened.
    if (site_config_ensure() != 0) {
        return -1;
    }
    kelto::UniqueFd site = open_directory_nofollow(kSiteConfigDir);
    if (!site.valid()) {
        return fail("cannot open", kSiteConfigDir);
    }
    return update_prefs(site.get(), kSiteSettingsFile, command, kSiteFile,
                        std::string(kSiteConfigDir) + "/" + kSiteSettingsFile);
}

// The action word to record: "save" keeps a folder word the mailbox's
// owner chose for kept spam; "delete" replaces it.
std::string action_to_record(int mailbox, const std::string &action)
{
    if (action != ext::kSpamActionSave) {
        return action;
    }
    std::optional<std::string> old = read_file_at(mailbox, kMailboxActionFile);
    // Only the first line is compared. A missing or unreadable file gives "", which is not a
    // folder word. With "Junk\n" stored and action "save", "Junk" is recorded; with "delete\n"
    // stored, "save" is recorded.
    std::string word = old ? old->substr(0, old->find('\n')) : std::string();
    const bool folder_word = !word.empty() && word != ext::kSpamActionSave && word != ext::kSpamActionDelete;
    return folder_word ? word : action;
}

int record_filter(int mailbox, const SievectlCommand &command, const FileOwner &owner, const std::string &where)
{
    // filter_on is optional; when it is absent, neither setting file is touched.
    if (!command.filter_on) {
        return 0;
    }
    const FileOwner file{owner.uid, owner.gid, 0644};
    const char *state = *command.filter_on ? kMailboxFilterOn : kMailboxFilterOff;
    if (write_file_at(mailbox, kMailboxFilterFile, std::string(state) + "\n", file) < 0) {
        return fail("cannot write", where + "/" + kMailboxFilterFile);
    }
    // The action file is written only when the filter is turned on, so turning it off keeps the
    // last action word.
    if (*command.filter_on &&
        write_file_at(mailbox, kMailboxActionFile, action_to_record(mailbox, command.action) + "\n", file) < 0) {
        return fail("cannot write", where + "/" + kMailboxActionFile);
    }
    return 0;
}

// The mailbox's SpamAssassin directory belongs to the user spamd's children
// run as, who writes the mailbox's Bayes store into it (on a panel server
// that user owns the mailboxes). The files sievectl writes there stay the
// mailbox owner's.
std::optional<FileOwner> spamd_directory_owner()
{
    // errno is cleared first, so a null result with errno still 0 reads as an unknown user rather
    // than a failed lookup.
    errno = 0;
    const passwd *user = getpwnam(kSpamdUser);
    if (user == nullptr) {
        fprintf(stderr, "sievectl: no user %s, whom spamd runs as: %s\n", kSpamdUser,
                errno != 0 ? strerror(errno) : "not in the user database");
        return std::nullopt;
    }
    return FileOwner{user->pw_uid, user->pw_gid, 0755};
}

// Gives the open directory dir to owner, unless it has that owner already.
int give_directory(int dir, const FileOwner &owner)
{
    struct stat st;
    if (fstat(dir, &st) != 0) {
        return -1;
    }
    // fchown is called only when the uid or the gid differs.
    if (st.st_uid == owner.uid && st.st_gid == owner.gid) {
        return 0;
    }
    return fchown(dir, owner.uid, owner.gid);
}

int update_mailbox(const SievectlCommand &command)
{
    // The name is split at the first '@'. Without one, at is npos and at + 1 wraps to 0, so local
    // and domain are both the whole name.
    const std::size_t at = command.mailname.find('@');
    const std::string local = command.mailname.substr(0, at);
    const std::string domain = command.mailname.substr(at + 1);
    for (const std::string *part : {&local, &domain}) {
        if (const char *problem = kelto::path_component_problem(*part)) {
            fprintf(stderr, "sievectl: cannot configure '%s': '%s' %s\n", command.mailname.c_str(), part->c_str(),
                    problem);
            return -1;
        }
    }
    // With an empty name the path ends in '/'. The substr drops that slash for opening, while
    // appending kUserPrefsDirName builds subpaths for messages.
    const std::string where = mailbox_path(domain, local, "");
    kelto::UniqueFd mailbox = open_directory_nofollow(where.substr(0, where.size() - 1));
    // A mailbox with no directory is not an error: a note is printed and 0 is returned.
    if (!mailbox.valid() && errno == ENOENT) {
        fprintf(stderr, "sievectl: %s has no mailbox directory; nothing to configure\n", command.mailname.c_str());
        return 0;
    }
    struct stat st;
    if (!mailbox.valid() || fstat(mailbox.get(), &st) != 0) {
        return fail("cannot open", where);
    }
    // The mailbox directory's uid and gid become the owner of the setting files, with mode 0644.
    const FileOwner directory{st.st_uid, st.st_gid, 0755};
    const std::optional<FileOwner> spamd = spamd_directory_owner();
    if (!spamd) {
        return -1;
    }
    // The preferences directory belongs to the spamd user with mode 0755, while the file inside it
    // keeps the mailbox owner with 0644.
    kelto::UniqueFd prefs = open_or_make_directory(mailbox.get(), kUserPrefsDirName, *spamd);
    if (!prefs.valid() || give_directory(prefs.get(), *spamd) != 0) {
        return fail("cannot open", where + kUserPrefsDirName);
    }
    if (update_prefs(prefs.get(), kUserPrefsFileName, command, {st.st_uid, st.st_gid, 0644},
                     where + kUserPrefsDirName + "/" + kUserPrefsFileName) != 0) {
        return -1;
    }
    return record_filter(mailbox.get(), command, directory, where.substr(0, where.size() - 1));
}

}  // namespace

int sievectl_apply(const SievectlCommand &command)
{
    switch (command.kind) {
    case SievectlCommand::Kind::Restart:
        return spamd_restart();
    case SievectlCommand::Kind::Start:
        // The spamd options and the site file must both be saved before the start; if either
        // fails, spamd is not started.
        if (spamd_options_save({command.max_children, command.server_configs, command.user_configs}) != 0 ||
            update_site(command) != 0) {
            return -1;
        }
        return spamd_start();
    case SievectlCommand::Kind::Entries:
        return update_site(command);
    case SievectlCommand::Kind::Mailbox:
        return update_mailbox(command);
    }
    // Reached only for a kind value outside the listed enumerators.
    return -1;
}

}  // namespace kcp_standins
