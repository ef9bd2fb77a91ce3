// Handler names: handler_name_parse against the naming rule, and
// handler_name_cmp as the order handlers_sort relies on (reflexive,
// antisymmetric, transitive), on names taken from the input.
//
// Input: up to eight names, each up to a NUL.
#include "fuzz_input.h"
#include "fuzz_quiet_log.h"
#include "kelto/handler_store.h"
#include "kelto/handlers.h"

#include <algorithm>
#include <vector>

using kcpfuzz::require;

namespace {

constexpr std::size_t kMaxNames = 8;
// Triples are checked among the first few names only: their number grows
// with the cube.
constexpr std::size_t kTripleNames = 5;

int sign(int value)
{
    return (value > 0) - (value < 0);
}

int cmp(const std::string &a, const std::string &b)
{
    return sign(handler_name_cmp(&a, &b));
}

// "<priority>-<template>-<random>": taken apart exactly when there are two
// "-" with text between the first and the last; the parts rebuild the name
// and parse again to themselves.
void check_parse(const std::string &name)
{
    const std::size_t first = name.find('-');
    const std::size_t last = name.rfind('-');
    const bool well_formed = first != std::string::npos && last > first + 1;

    const auto parts = handler_name_parse(name.c_str());
    require(parts.has_value() == well_formed);
    if (!parts) {
        return;
    }
    require(parts->priority.find('-') == std::string::npos);
    require(parts->random.find('-') == std::string::npos);
    require(!parts->template_name.empty());
    const std::string rebuilt = parts->priority + "-" + parts->template_name + "-" + parts->random;
    require(rebuilt == name);
    const auto again = handler_name_parse(rebuilt.c_str());
    require(again && again->priority == parts->priority && again->template_name == parts->template_name &&
            again->random == parts->random);
}

void check_order(const std::vector<std::string> &names)
{
    const std::size_t n = std::min(names.size(), kTripleNames);
    int order[kTripleNames][kTripleNames];
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            order[i][j] = cmp(names[i], names[j]);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        require(order[i][i] == 0);
        for (std::size_t j = 0; j < n; ++j) {
            require(order[i][j] == -order[j][i]);
            for (std::size_t k = 0; k < n; ++k) {
                if (order[i][j] <= 0 && order[j][k] <= 0) {
                    require(order[i][k] <= 0);
                }
                if (order[i][j] == 0 && order[j][k] == 0) {
                    require(order[i][k] == 0);
                }
            }
        }
    }
}

void check_sort(std::vector<std::string> names)
{
    std::vector<std::string> before = names;
    handlers_sort(names);
    for (std::size_t i = 1; i < names.size(); ++i) {
        require(cmp(names[i - 1], names[i]) <= 0);
    }
    std::sort(before.begin(), before.end());
    std::vector<std::string> after = names;
    std::sort(after.begin(), after.end());
    require(before == after);  // the same names, only in another order
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kcpfuzz::quiet_log();
    kcpfuzz::Input input(data, size);
    std::vector<std::string> names;
    while (names.size() < kMaxNames && !input.rest().empty()) {
        names.push_back(input.c_string());
    }

    for (const std::string &name : names) {
        check_parse(name);
    }
    check_order(names);
    check_sort(names);
    return 0;
}
