#include "kelto/conf.h"
#include "kelto/conf_table.h"
#include "kelto/error.h"

#include <cerrno>
#include <memory>
#include <new>

namespace {

// The process's table: set by the first load that succeeds, then kept.
std::unique_ptr<conf_table> loaded;

}  // namespace

int conf_load()
{
    if (loaded) {
        return 0;
    }

    std::unique_ptr<conf_table> table;
    try {
        table = std::make_unique<conf_table>();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        print_error(0, "Not enough memory to allocate Kelto runtime configuration structure\n");
        return -1;
    }
    // A failed parse is not remembered: the next lookup tries again.
    if (conf_parse_file(kelto::kConfFile, *table) != 0) {
        return -1;
    }
    loaded = std::move(table);
    return 0;
}

const char *conf_file_value(const char *name)
{
    if (!loaded && conf_load() != 0) {
        return nullptr;
    }
    return conf_table_find(name, *loaded);
}
