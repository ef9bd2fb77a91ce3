#include "kelto/handler_store.h"

#include "kelto/log.h"

#include <string_view>

std::optional<kelto::handlers::HandlerNameParts> handler_name_parse(const char *name)
{
    // A null name is taken apart, and reported, as an empty one.
    const std::string_view whole = name != nullptr ? name : "";
    name = whole.data();
    const std::size_t first = whole.find('-');
    if (first == std::string_view::npos) {
        kelto_log(LOG_ERR, "Invalid handler name '%s': missing priority section", name);
        return std::nullopt;
    }
    // The random part never holds "-": the last one ends the template,
    // which may hold more of them ("10-anti-spam-Ab12cd").
    const std::size_t last = whole.rfind('-');
    if (last == first) {
        kelto_log(LOG_ERR, "Invalid handler name '%s': missing random part", name);
        return std::nullopt;
    }
    if (last == first + 1) {
        kelto_log(LOG_ERR, "Invalid handler name '%s': empty template part", name);
        return std::nullopt;
    }
    return kelto::handlers::HandlerNameParts{std::string(whole.substr(0, first)),
                                             std::string(whole.substr(first + 1, last - first - 1)),
                                             std::string(whole.substr(last + 1))};
}
