// The spam handler of one recipient, as the restore registers it and the
// mail handler chain runs it.
#pragma once

#include "kelto/external.h"

namespace spam_handler {

inline constexpr const char *kTemplate = kelto::external::kSpamHandlerTemplate;
inline constexpr char kType[] = "recipient";
inline constexpr const char *kHook = kelto::external::kBeforeLocalHook;
inline constexpr char kContext[] = "context";
inline constexpr char kPriority[] = "10";

}  // namespace spam_handler
