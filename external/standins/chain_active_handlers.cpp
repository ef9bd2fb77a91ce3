#include "chain.h"

#include "kelto/file_helpers.h"
#include "kelto/handlers.h"
#include "kelto/log.h"
#include "kelto/unique_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>

namespace kcp_standins {

namespace {

using DirStream = kelto::UniqueDir;

// The activity directories of hook for mailname, in the type table's order:
// the mail name for the two mail-name types, its domain for the two domain
// types, and the global directory.
std::vector<std::string> activity_directories(const std::string &mailname, const char *hook)
{
    using namespace kelto::handlers;
    const std::string domain = mailname.substr(mailname.find('@') + 1);
    std::vector<std::string> directories;
    for (std::size_t type = 0; type < kHandlerTypes.size(); ++type) {
        std::string directory = std::string(kStoreRoot) + "/" + hook + "/" + kHandlerTypes[type];
        if (type != kGlobalTypeIndex) {
            directory += "/" + (type >= kFirstDomainTypeIndex ? domain : mailname);
        }
        directories.push_back(std::move(directory));
    }
    return directories;
}

// Appends the marker names of directory (none when it is missing); false
// after a logged failure.
bool add_markers(const std::string &directory, std::vector<std::string> &names)
{
    DirStream stream(opendir(directory.c_str()));
    if (!stream) {
        if (errno == ENOENT) {
            return true;
        }
        kelto_log(LOG_ERR, "Unable to open dir %s: %s", directory.c_str(), strerror(errno));
        return false;
    }
    errno = 0;
    while (const dirent *entry = readdir(stream.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    if (errno != 0) {
        kelto_log(LOG_ERR, "Unable to read dir %s: %s", directory.c_str(), strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> chain_active_handlers(std::string_view mailname, const char *hook)
{
    std::optional<std::string> target = lowercase_dup(std::string(mailname).c_str());
    if (!target) {
        return std::nullopt;
    }
    // The registry's own answer first: most mailboxes have no active handler.
    const int present = handler_present(target->c_str(), hook);
    if (present <= 0) {
        return present == 0 ? std::optional<std::vector<std::string>>(std::in_place) : std::nullopt;
    }
    std::vector<std::string> names;
    for (const std::string &directory : activity_directories(*target, hook)) {
        if (!add_markers(directory, names)) {
            return std::nullopt;
        }
    }
    handlers_sort(names);
    // A name found twice is one handler: it runs once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace kcp_standins
