// The log sink of the code under test, silenced: refused input is logged on
// every other run, and writing it out would only slow the fuzzer down.
#pragma once

#include "kelto/log.h"

#include <cstdarg>

namespace kcpfuzz {

inline void discard_log(int, const char *, ...) {}
inline void discard_logv(int, const char *, va_list) {}

inline void quiet_log()
{
    kelto_log = discard_log;
    kelto_logv = discard_logv;
}

}  // namespace kcpfuzz
