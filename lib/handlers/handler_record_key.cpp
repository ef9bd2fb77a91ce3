#include "kelto/handler_store.h"

#include "kelto/log.h"
#include "store_internal.h"

#include <cstring>
#include <strings.h>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

namespace {

// One parameter of record name, read the way a lookup reads it.
std::optional<std::string> lookup_param(const char *name, const char *param)
{
    std::optional<std::string> path = store_path("%s/%s/%s", kInfoDir, name, param);
    if (!path) {
        kelto_log(LOG_ERR, "Path '%s/%s/%s' is too long to be stored in the filesystem", kInfoDir, name, param);
        return std::nullopt;
    }
    return read_param_file(*path);
}

}  // namespace

std::optional<HandlerRecordKey> handler_record_key(const char *name)
{
    if (!component_ok("handler name", name)) {
        return std::nullopt;
    }
    HandlerRecordKey key;
    std::optional<std::string> hook = lookup_param(name, kParamHook);
    if (!hook) {
        return std::nullopt;
    }
    key.hook = std::move(*hook);
    std::optional<std::string> type = lookup_param(name, kParamHandlerType);
    if (!type) {
        return std::nullopt;
    }
    key.type = std::move(*type);
    // Only a type of the table names a target file; any other stored type
    // matches no lookup, and its value must not become a file name.
    if (key.type != kParamGlobal && handler_type_canonical(key.type.c_str()) != nullptr) {
        key.target = lookup_param(name, key.type.c_str());
        if (!key.target) {
            return std::nullopt;
        }
    }
    return key;
}

bool handler_key_matches(const HandlerRecordKey &key, const char *type, const char *target, const char *hook)
{
    if (type == nullptr || hook == nullptr || key.hook != hook || key.type != type) {
        return false;
    }
    if (std::strcmp(type, kParamGlobal) == 0) {
        return true;
    }
    return key.target && target != nullptr && strcasecmp(key.target->c_str(), target) == 0;
}
