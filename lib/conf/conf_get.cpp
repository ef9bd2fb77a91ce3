#include "kelto/conf.h"
#include "kelto/error.h"

#include <cstring>

namespace {

// File values found so far, per variable. Defaults are not remembered, so a
// variable the file lacks is looked up in the table on every call.
const char *cache[kConfVarCount] = {};

}  // namespace

const char *conf_cached_value(conf_var var)
{
    if (cache[var] == nullptr) {
        cache[var] = conf_file_value(conf_default_names[var]);
    }
    return cache[var];
}

const char *conf_get(conf_var var)
{
    const char *value = conf_cached_value(var);
    return value != nullptr ? value : conf_default_values[var];
}

const char *conf_get_by_name(const char *name)
{
    // The upper bound's name is not a variable.
    for (int index = 0; index < _MAX_POSSIBLE_KCP_CONF_VAR_NAME; ++index) {
        if (std::strcmp(name, conf_default_names[index]) == 0) {
            return conf_get(static_cast<conf_var>(index));
        }
    }
    print_error(0, "variable '%s' isn't found neither in %s nor in compile-time defaults\n", name, kelto::kConfFile);
    return nullptr;
}
