// The spam handler of one recipient, as the restore registers it and the
// mail handler chain runs it.
#pragma once

namespace spam_handler {

inline constexpr char kTemplate[] = "spam";
inline constexpr char kType[] = "recipient";
inline constexpr char kHook[] = "before-local";
inline constexpr char kContext[] = "context";
inline constexpr char kPriority[] = "10";

}  // namespace spam_handler
