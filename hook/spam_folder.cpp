#include "spam_folder.h"

#include "hook_paths.h"
#include "kelto/log.h"
#include "kelto/path_component.h"
#include "kelto/spawn.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

// The chain reads this instead of "STOP" when the delivery could not even
// be started or waited for.
constexpr std::string_view kSeeLog = "LOG some errors occured. See log for details";

void tell_chain_see_log()
{
    (void)fwrite(kSeeLog.data(), 1, kSeeLog.size(), stderr);  // the run ends with 255 anyway
}

// A folder from spam_folder_path is <mailnames>/<domain>/<local>/Maildir/.Spam.
constexpr int kMailboxLevels = 2;
constexpr int kMailnamesLevels = 4;

// The directory `levels` up from path; empty when there are not that many.
std::string ancestor(std::string_view path, int levels)
{
    for (int level = 0; level < levels; ++level) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos || slash == 0) {
            return {};
        }
        path = path.substr(0, slash);
    }
    return std::string(path);
}

// Whether real_path (already resolved) lies below directory dir once dir's
// own links are resolved too. Logged when it does not.
bool resolved_below(const char *folder, const char *real_path, const std::string &dir)
{
    char real_dir[PATH_MAX];
    if (dir.empty() || realpath(dir.c_str(), real_dir) == nullptr) {
        kelto_log(LOG_ERR, "Unable to resolve the directories of Spam folder %s: %s", folder, strerror(errno));
        return false;
    }
    const std::string_view inside(real_path);
    const std::string_view root(real_dir);
    if (inside.size() <= root.size() || !inside.starts_with(root) || inside[root.size()] != '/') {
        kelto_log(LOG_ERR, "Spam folder %s leads out of %s to %s", folder, dir.c_str(), real_path);
        return false;
    }
    return true;
}

bool part_ok(const char *mailname, const char *what, std::string_view part)
{
    if (const char *problem = kelto::path_component_problem(part)) {
        kelto_log(LOG_ERR, "Unable to build Spam folder path for %s: the %s %s", mailname, what, problem);
        return false;
    }
    return true;
}

}  // namespace

int spam_folder_path(char *buf, unsigned size, const char *mailname)
{
    const char *at = std::strchr(mailname, '@');
    if (at == nullptr) {
        kelto_log(LOG_ERR, "Unable to build Spam folder path for %s: the mail name has no at sign", mailname);
        return -1;
    }
    const std::string_view local(mailname, static_cast<std::size_t>(at - mailname));
    const std::string_view domain(at + 1);
    if (!part_ok(mailname, "local part", local) || !part_ok(mailname, "domain", domain)) {
        return -1;
    }

    // Both parts fit their 256-byte buffers after the check above.
    char local_buf[kelto::kMaxPathComponent + 1];
    char domain_buf[kelto::kMaxPathComponent + 1];
    std::memcpy(local_buf, local.data(), local.size());
    local_buf[local.size()] = '\0';
    std::memcpy(domain_buf, domain.data(), domain.size());
    domain_buf[domain.size()] = '\0';

    int len = snprintf(buf, size, hook::kSpamFolderTemplate, hook::kMailnamesDir, domain_buf, local_buf,
                       hook::kMaildirName, hook::kSpamFolderName);
    if (len < 0 || static_cast<unsigned>(len) >= size) {
        kelto_log(LOG_ERR, "Unable to save path to mailbox directory. Path too long");
        return -1;
    }
    return 0;
}

int spam_folder_inside_mailbox(const char *folder)
{
    char real_folder[PATH_MAX];
    if (realpath(folder, real_folder) == nullptr) {
        struct stat st {};
        if (lstat(folder, &st) == 0 && S_ISLNK(st.st_mode)) {
            kelto_log(LOG_ERR, "Spam folder %s is a link to nowhere", folder);
            return 0;
        }
        return 1;  // missing: deliverquota reports it
    }
    // Below the mailbox: no link inside it leads out; below the mail names:
    // the mailbox directory itself is no link to elsewhere.
    return resolved_below(folder, real_folder, ancestor(folder, kMailboxLevels)) &&
                   resolved_below(folder, real_folder, ancestor(folder, kMailnamesLevels))
               ? 1
               : 0;
}

int deliver_to_spam_folder(int fd_in, const char *folder)
{
    char *const argv[] = {const_cast<char *>(hook::kDeliverquotaPath), const_cast<char *>(folder), nullptr};
    kelto::SpawnPlan plan;
    plan.path = hook::kDeliverquotaPath;
    plan.argv = argv;
    plan.slots = {kelto::ChildSlot::from(fd_in), kelto::ChildSlot::dev_null(), kelto::ChildSlot::dev_null()};

    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        // No process left, no memory, a program that cannot be run: the
        // message is still with the chain, which hears of it.
        kelto_log(LOG_ERR, "LOG unable to get child pid: %s", strerror(started.error));
        tell_chain_see_log();
        return -1;
    }
    const kelto::ChildEnd end = started.child->wait();
    if (!end.exited()) {
        // Killed, stopped (then killed by the wait), or the wait failed:
        // the wait's errno, 0 ("Success") when the wait itself went well.
        kelto_log(LOG_ERR, "LOG unable to get child status: %s", strerror(end.error));
        tell_chain_see_log();
        return -1;
    }
    if (end.code == 0) {
        return 0;
    }
    kelto_log(LOG_ERR, "Exiting with exit code: %i", end.code);
    return -1;
}
