#include "action_internal.h"

#include "kelto/handler_store.h"
#include "kelto/unique_dir.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace kelto::handlers;

namespace {

constexpr int kLevelFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entry names of directory dir, "." and ".." left out; empty when it
// cannot be read.
std::vector<std::string> entry_names(int dir)
{
    std::vector<std::string> names;
    const int own = openat(dir, ".", kLevelFlags);  // the stream takes this descriptor
    kelto::UniqueDir stream(own >= 0 ? fdopendir(own) : nullptr);
    if (!stream) {
        if (own >= 0) {
            (void)close(own);
        }
        return names;
    }
    while (const dirent *entry = readdir(stream.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    return names;
}

// Removes the markers of names from activity directory level of parent,
// then the directory when that left it empty. The number removed.
int remove_from(int parent, const char *level, const std::vector<std::string> &names)
{
    kelto::UniqueFd dir(openat(parent, level, kLevelFlags));
    if (!dir.valid()) {
        return 0;
    }
    int removed = 0;
    for (const std::string &name : names) {
        removed += unlinkat(dir.get(), name.c_str(), 0) == 0 ? 1 : 0;
    }
    if (removed > 0) {
        (void)unlinkat(parent, level, AT_REMOVEDIR);  // fails while other markers are left
    }
    return removed;
}

}  // namespace

namespace kelto::handlers::detail {

int remove_markers_named(const std::vector<std::string> &names)
{
    kelto::UniqueFd root(open(kStoreRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid() || names.empty()) {
        return 0;
    }
    int removed = 0;
    for (const std::string &hook : entry_names(root.get())) {
        kelto::UniqueFd hook_dir(openat(root.get(), hook.c_str(), kLevelFlags));
        if (!hook_dir.valid()) {
            continue;
        }
        for (std::size_t type = 0; type < kHandlerTypes.size(); ++type) {
            if (type == kGlobalTypeIndex) {
                removed += remove_from(hook_dir.get(), kHandlerTypes[type], names);
                continue;
            }
            kelto::UniqueFd type_dir(openat(hook_dir.get(), kHandlerTypes[type], kLevelFlags));
            if (!type_dir.valid()) {
                continue;
            }
            for (const std::string &target : entry_names(type_dir.get())) {
                removed += remove_from(type_dir.get(), target.c_str(), names);
            }
        }
    }
    return removed;
}

}  // namespace kelto::handlers::detail
