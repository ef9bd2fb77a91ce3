// The panel's runtime configuration: installation paths from
// /etc/kcp/kcp.conf, with compile-time defaults for whatever the file does
// not define.
//
// The file is read once per process, on the first lookup that needs it. A
// load that fails (missing or unreadable file, no memory) is not remembered:
// the next lookup that reaches the file tries again. A loaded file is never
// read again, so changes made while the process runs are not seen.
//
// Every string handed out belongs to this library for the life of the
// process; callers neither modify nor release it.
#pragma once

#include "kelto/fixed_paths.h"

#include <array>

// The one configuration file of the panel is kelto::kConfFile.

// One enumerator per known variable, in the index order of the defaults
// table; the first and the last are bounds that name no real variable.
enum conf_var {
#define KCP_CONF_VAR(name, value) name,
#include "kelto/conf_defaults.inc"
#undef KCP_CONF_VAR
};

inline constexpr int kConfVarCount = _MAX_POSSIBLE_KCP_CONF_VAR_NAME + 1;

// The compile-time defaults: the variables' names and default values,
// indexed by conf_var.
inline constexpr std::array<const char *, kConfVarCount> conf_default_names = {
#define KCP_CONF_VAR(name, value) #name,
#include "kelto/conf_defaults.inc"
#undef KCP_CONF_VAR
};
inline constexpr std::array<const char *, kConfVarCount> conf_default_values = {
#define KCP_CONF_VAR(name, value) value,
#include "kelto/conf_defaults.inc"
#undef KCP_CONF_VAR
};

// The value of var: the file's value when the file defines it, else the
// compile-time default. Never null. A value found in the file is remembered;
// a variable the file lacks is looked up again on every call (and, while the
// file cannot be loaded, each such call tries to load it and logs again).
const char *conf_get(conf_var var);

// conf_get for the known variable whose name equals name (the upper bound's
// name never matches). For any other name: prints "variable '%s' isn't found
// neither in /etc/kcp/kcp.conf nor in compile-time defaults" (print_error,
// status 0) and returns null; the file is not consulted for unknown names.
// name must not be null.
const char *conf_get_by_name(const char *name);

// Loads /etc/kcp/kcp.conf unless it is loaded already. 0 when a table is
// loaded (now or earlier), -1 when the file could not be parsed (logged at
// KELTO_LOG_CONF) or memory ran out (print_error, status 0).
int conf_load();

// The file's value for name, loading the file first when needed; null when
// the file does not define name or cannot be loaded.
const char *conf_file_value(const char *name);

// conf_file_value of var's name, remembered per variable once found.
const char *conf_cached_value(conf_var var);
