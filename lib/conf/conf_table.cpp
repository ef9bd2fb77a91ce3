/*
 * Keeps one configuration file's entries in a vector whose reserved room is tracked in capacity,
 * so that each append finds room already made and cannot throw. conf_table_set calls
 * conf_table_reserve first, then replaces a same-named entry or appends and clears sorted.
 * conf_table_sort restores the order once parsing ends. conf_table_find uses binary search on a
 * sorted table and a linear scan otherwise.
 */
#include "kelto/conf_table.h"
#include "kelto/log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr unsigned kFirstCapacity = 20;
// The largest capacity whose size in bytes the original 32-bit layout could
// address; kept as the limit so that tables behave alike everywhere.
constexpr unsigned kMaxCapacity = 0x1FFFFFFE;

// Capacity after a full table: doubled, or count + 20 when doubling
// overflows or does not exceed count. 0 when no capacity fits.
unsigned next_capacity(unsigned capacity, unsigned count)
{
    // Example: capacity 20 and count 20 give 40; above UINT_MAX / 2 doubling would overflow, so
    // next is 0 and the branch below applies.
    unsigned next = capacity <= UINT_MAX / 2 ? capacity * 2 : 0;
    if (next <= count) {
        if (count > UINT_MAX - kFirstCapacity) {
            return 0;
        }
        next = count + kFirstCapacity;
    }
    // Example: capacity 0x10000000 doubles to 0x20000000, which is past the limit, so 0 comes back
    // and the caller reports ENOMEM.
    return next <= kMaxCapacity ? next : 0;
}

bool reserve_entries(conf_table &table, unsigned capacity)
{
    // reserve throws length_error beyond the vector's max_size and bad_alloc when memory runs out;
    // both become false, so callers set ENOMEM instead of letting an exception escape.
    try {
        table.entries.reserve(capacity);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
}

}  // namespace

int conf_table_reserve(conf_table &table)
{
    // The empty table counts as sorted, so a lookup on it may use binary search; this first
    // failure is not logged.
    if (table.capacity == 0) {
        if (!reserve_entries(table, kFirstCapacity)) {
            errno = ENOMEM;
            return -1;
        }
        table.capacity = kFirstCapacity;
        table.sorted = true;
        return 0;
    }

    const unsigned count = static_cast<unsigned>(table.entries.size());
    // Room is left for at least one more entry.
    if (count < table.capacity) {
        return 0;
    }
    const unsigned next = next_capacity(table.capacity, count);
    // On failure neither capacity nor entries change.
    if (next == 0 || !reserve_entries(table, next)) {
        kelto_log(KELTO_LOG_CONF, "Unable to read configuration: %s", strerror(ENOMEM));
        errno = ENOMEM;
        return -1;
    }
    table.capacity = next;
    return 0;
}

int conf_table_set(std::string_view name, std::string_view value, conf_table &table)
{
    if (conf_table_reserve(table) != 0) {
        return -1;
    }

    std::string name_copy;
    std::string value_copy;
    try {
        name_copy.assign(name);
        value_copy.assign(value);
    } catch (const std::bad_alloc &) {
        kelto_log(KELTO_LOG_CONF, "Unable to form configuration: %s", strerror(ENOMEM));
        errno = ENOMEM;
        return -1;
    }

    // The linear scan keeps names unique: a repeated name replaces the earlier value, so the last
    // definition wins.
    auto same_name = [&](const conf_entry &entry) { return entry.name == name_copy; };
    auto existing = std::find_if(table.entries.begin(), table.entries.end(), same_name);
    if (existing != table.entries.end()) {
        existing->value = std::move(value_copy);
        return 0;
    }
    // Room was reserved above: appending moves two strings and cannot throw.
    table.entries.push_back({std::move(name_copy), std::move(value_copy)});
    table.sorted = false;
    return 0;
}

void conf_table_sort(conf_table &table)
{
    if (table.sorted) {
        return;
    }
    std::sort(table.entries.begin(), table.entries.end(),
              [](const conf_entry &a, const conf_entry &b) { return a.name < b.name; });
    table.sorted = true;
}

const char *conf_table_find(std::string_view name, const conf_table &table)
{
    const auto &entries = table.entries;
    if (table.sorted) {
        // lower_bound gives the first entry not less than name, which may be a larger one.
        // Example: entries "A" and "C", name "B" gives "C", and the check below returns null.
        auto found = std::lower_bound(entries.begin(), entries.end(), name,
                                      [](const conf_entry &entry, std::string_view key) { return entry.name < key; });
        return found != entries.end() && found->name == name ? found->value.c_str() : nullptr;
    }
    // Unsorted only between an append and the next sort, as while a file is parsed.
    auto found = std::find_if(entries.begin(), entries.end(), [&](const conf_entry &entry) { return entry.name == name; });
    return found != entries.end() ? found->value.c_str() : nullptr;
}
