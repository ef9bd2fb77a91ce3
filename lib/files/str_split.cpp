#include "kelto/str_utils.h"

#include "kelto/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

int str_array_add(str_array &array, std::string_view s)
{
    try {
        array.emplace_back(s);  // on failure array stays as it was
        return 0;
    } catch (const std::bad_alloc &) {
        kelto_log(LOG_ERR, "System error: %s\n", strerror(ENOMEM));
        return -1;
    }
}

str_array str_split(const char *text, const char *delimiters)
{
    // The pieces are cut from a view of text; text itself is not touched.
    std::string_view rest = text != nullptr ? text : "";
    const std::string_view separators = delimiters != nullptr ? delimiters : "";

    str_array pieces;
    for (;;) {
        rest.remove_prefix(std::min(rest.find_first_not_of(separators), rest.size()));
        const std::size_t end = std::min(rest.find_first_of(separators), rest.size());
        if (str_array_add(pieces, rest.substr(0, end)) != 0) {
            kelto_log(LOG_ERR, "Unable to add string into array");
            return {};
        }
        if (end == rest.size()) {
            return pieces;
        }
        rest.remove_prefix(end + 1);
    }
}
