#include "kelto/handlers.h"

#include "kelto/log.h"
#include "kelto/str_utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Field index of a name split at "-".
constexpr std::size_t kPriorityField = 0;
constexpr std::size_t kTemplateField = 1;
constexpr std::size_t kRandomField = 2;

// A missing field compares as the empty text.
const char *field(const str_array &fields, std::size_t index)
{
    return index < fields.size() ? fields[index].c_str() : "";
}

// The priority field read as %i reads it (0x hexadecimal, leading 0 octal);
// text that is no number counts as 0. strtoll, unlike sscanf, has a defined
// result for numbers out of range.
long long priority_number(const str_array &fields)
{
    return std::strtoll(field(fields, kPriorityField), nullptr, 0);
}

}  // namespace

int handler_name_cmp(const std::string *a, const std::string *b)
{
    const str_array fields_a = str_split(a->c_str(), "-");
    const str_array fields_b = str_split(b->c_str(), "-");
    if (fields_a.empty() || fields_b.empty()) {
        kelto_log(LOG_ERR, "Unable to split handlers name. Skipping sorting handlers..");
        return 0;
    }
    const long long priority_a = priority_number(fields_a);
    const long long priority_b = priority_number(fields_b);
    if (priority_a != priority_b) {
        return priority_a > priority_b ? 1 : -1;
    }
    const int by_template = std::strcoll(field(fields_a, kTemplateField), field(fields_b, kTemplateField));
    if (by_template != 0) {
        return by_template;
    }
    return std::strcoll(field(fields_a, kRandomField), field(fields_b, kRandomField));
}

std::vector<std::string> &handlers_sort(std::vector<std::string> &names)
{
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return handler_name_cmp(&a, &b) < 0; });
    return names;
}
