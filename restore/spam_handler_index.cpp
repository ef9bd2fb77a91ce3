#include "spam_handler_index.h"

#include "spam_handler.h"
#include "kelto/handler_store.h"
#include "kelto/unique_dir.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <memory>

namespace {

// What the restore looks up: handler_find("spam", "recipient", address,
// "before-local").
using spam_handler::kHook;
using spam_handler::kTemplate;
using spam_handler::kType;

// handler_find compares targets ignoring ASCII case (strcasecmp in the C
// locale); folding every key the same way makes those comparisons lookups.
std::string fold_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

void SpamHandlerIndex::build()
{
    by_recipient_.clear();
    walked_.clear();
    kelto::UniqueDir dir(opendir(kelto::handlers::kInfoDir));
    if (!dir) {
        return;  // no record table yet: every lookup finds nothing
    }
    // Directory order decides between two records for one recipient, as in
    // handler_find: the first one seen stays.
    while (const struct dirent *entry = readdir(dir.get())) {
        const char *name = entry->d_name;
        if (std::strstr(name, kTemplate) == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        std::optional<kelto::handlers::HandlerRecordKey> key = handler_record_key(name);
        if (!key || key->hook != kHook || key->type != kType || !key->target) {
            continue;  // an unreadable record has been logged; handler_find skips it too
        }
        by_recipient_.emplace(fold_case(*key->target), name);
        walked_.push_back({name, *key->target});
    }
}

std::optional<std::string> SpamHandlerIndex::find(const std::string &recipient) const
{
    auto found = by_recipient_.find(fold_case(recipient));
    if (found == by_recipient_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void SpamHandlerIndex::add(const std::string &recipient, const std::string &name)
{
    by_recipient_.emplace(fold_case(recipient), name);
}

void SpamHandlerIndex::mark_seen(const std::string &recipient)
{
    seen_.insert(fold_case(recipient));
}

std::vector<SpamHandlerIndex::Entry> SpamHandlerIndex::unseen() const
{
    std::vector<Entry> entries;
    for (const Entry &entry : walked_) {
        if (seen_.count(fold_case(entry.recipient)) == 0) {
            entries.push_back(entry);
        }
    }
    return entries;
}
