#include "kelto/handlers.h"

#include "kelto/log.h"
#include "store_internal.h"

#include <cerrno>
#include <cstring>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

namespace {

// 1 when directory path holds any entry but "." and "..", 0 when it is
// empty or missing, -1 after a message.
int directory_has_entries(const std::string &path)
{
    DirStream stream(opendir(path.c_str()));
    if (!stream) {
        if (errno == ENOENT) {
            return 0;
        }
        kelto_log(LOG_ERR, "Unable to open dir %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    while (const dirent *entry = readdir(stream.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            return 1;
        }
    }
    return 0;
}

bool is_domain_type(std::size_t type_index)
{
    return type_index >= kFirstDomainTypeIndex && type_index != kGlobalTypeIndex;
}

// The directory of one type that holds the markers for name (the target
// or its domain; null for the global type), or nullopt when too long.
std::optional<std::string> probed_directory(const char *hook, const char *type, const char *name)
{
    if (name == nullptr) {
        return store_path("%s/%s/%s", kStoreRoot, hook, type);
    }
    return store_path("%s/%s/%s/%s", kStoreRoot, hook, type, name);
}

}  // namespace

int handler_present(const char *target, const char *hook)
{
    if (!component_ok("hook", hook) || !component_ok("target", target)) {
        return -1;
    }
    const char *at = std::strchr(target, '@');
    const char *domain = at != nullptr ? at + 1 : nullptr;
    // "user@" or "user@..": the domain path would name the type directory
    // or the hook itself, whose entries are no markers.
    if (domain != nullptr && !component_ok("domain", domain)) {
        return -1;
    }
    for (std::size_t type_index = 0; type_index < kHandlerTypes.size(); ++type_index) {
        const char *name = is_domain_type(type_index) ? domain : target;
        if (type_index == kGlobalTypeIndex) {
            name = nullptr;
        } else if (name == nullptr) {
            continue;  // a domain type for a target without a domain
        }
        std::optional<std::string> directory = probed_directory(hook, kHandlerTypes[type_index], name);
        if (!directory) {
            kelto_log(LOG_ERR, "Path %s/%s/%s/%s too long to be stored in the filesystem", kStoreRoot, hook,
                      kHandlerTypes[type_index], target);
            return -1;
        }
        const int found = directory_has_entries(*directory);
        if (found != 0) {
            return found;
        }
    }
    return 0;
}
