/*
 * Copies each entry, terminated, right after the previous one in the store and points the next
 * slot at it; a mark from here() lets later entries be undone.
 */
#include "arg_list.h"

#include <cstring>

void arg_list_init(arg_list &list)
{
    list.slot.fill(nullptr);
    list.count = 0;
    list.used = 0;
}

int arg_list_add(arg_list &list, std::string_view text)
{
    // The test is made against the room left: with 10 bytes left, 9 characters fit and 10 do not.
    if (text.empty() || list.count >= arg_list::kMaxEntries ||
        text.size() + 1 > list.store.size() - list.used) {
        return 0;
    }
    char *copy = list.store.data() + list.used;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    list.used += text.size() + 1;
    list.slot[list.count++] = copy;
    return 1;
}

int arg_list_add_pair(arg_list &list, std::string_view option, std::string_view value)
{
    const arg_list::mark before = list.here();
    if (arg_list_add(list, option) && arg_list_add(list, value)) {
        return 1;
    }
    arg_list_reset(list, before);
    return 0;
}

void arg_list_reset(arg_list &list, arg_list::mark m)
{
    // Clearing the dropped slots keeps the slot after the last entry null.
    for (std::size_t i = m.count; i < list.count; ++i) {
        list.slot[i] = nullptr;
    }
    list.count = m.count;
    list.used = m.used;
}
