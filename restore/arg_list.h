// A bounded argument vector for one sievectl command line: 100 pointer
// slots into a 16384-byte text store. At most 99 entries; the slot after the
// last entry is always null, so slots() can be handed to execv as it is.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct arg_list {
    static constexpr std::size_t kSlots = 100;
    static constexpr std::size_t kMaxEntries = kSlots - 1;
    static constexpr std::size_t kStoreSize = 16384;

    // A point to return to: the entries and store use at some moment.
    struct mark {
        std::size_t count;
        std::size_t used;
    };

    std::array<char *, kSlots> slot{};
    std::size_t count = 0;
    std::array<char, kStoreSize> store{};
    std::size_t used = 0;

    char *const *slots() const { return slot.data(); }
    mark here() const { return {count, used}; }
};

// Empties the list.
void arg_list_init(arg_list &list);

// Appends a copy of text. 1 on success; 0, list unchanged, when text is
// empty, when it does not fit into the rest of the store with its
// terminator, or when 99 entries are present already.
int arg_list_add(arg_list &list, std::string_view text);

// Appends option and value together, or neither: 1 when both were added;
// 0, list unchanged, when either would be refused. A command line never
// ends up with an option that lost its value.
int arg_list_add_pair(arg_list &list, std::string_view option, std::string_view value);

// Drops every entry added after m.
void arg_list_reset(arg_list &list, arg_list::mark m);
