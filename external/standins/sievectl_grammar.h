// The command lines the stand-in sievectl accepts: exactly those the panel's
// spam-filter utility is given (see kelto/external.h for the grammar).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kcp_standins {

// Checks the arguments after the program name. Empty when they form one of
// sievectl's commands; otherwise a one-line reason, such as "unexpected
// argument 'x' at position 3". Where a value is expected, any argument is
// the value, also one that begins with "-".
std::optional<std::string> sievectl_command_problem(const std::vector<std::string_view> &args);

// The usage text printed with a refusal.
extern const char kSievectlUsage[];

}  // namespace kcp_standins
