// The stand-ins' private state directory (a private tree of the test
// sandbox), and compile-time paths of files in it.
#pragma once

#include "kelto/fixed_paths.h"

#include <array>
#include <cstddef>

namespace kcp_standins {

inline constexpr const char *kStateDir = kelto::kStandinsStateDir;

// "<kStateDir>/<name>" as a compile-time string.
template <std::size_t N>
constexpr std::array<char, sizeof kelto::kStandinsStateDir + N> state_path(const char (&name)[N])
{
    std::array<char, sizeof kelto::kStandinsStateDir + N> joined{};
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < sizeof kelto::kStandinsStateDir; ++i) {
        joined[at++] = kelto::kStandinsStateDir[i];
    }
    joined[at++] = '/';
    for (std::size_t i = 0; i + 1 < N; ++i) {
        joined[at++] = name[i];
    }
    joined[at] = '\0';
    return joined;
}

}  // namespace kcp_standins
