/*
 * Formats printf-style text into a std::string through vasprintf, and ends the process on any
 * allocation failure instead of returning an error.
 */
#include "kelto/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

[[noreturn]] void out_of_memory()
{
    print_error(1, "Cannot allocate memory: %s", strerror(errno));
    std::exit(1);  // not reached: print_error ends the process
}

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

}  // namespace

std::string alloc_vsprintf(const char *format, va_list ap)
{
    char *raw = nullptr;
    if (vasprintf(&raw, format, ap) < 0) {
        out_of_memory();
    }
    // The malloc'd buffer is freed both on the normal return and on the bad_alloc path.
    std::unique_ptr<char, FreeDeleter> owned(raw);
    try {
        return std::string(owned.get());
    } catch (const std::bad_alloc &) {
        // bad_alloc does not set errno, so ENOMEM is set here for out_of_memory's message.
        errno = ENOMEM;
        out_of_memory();
    }
}

std::string alloc_sprintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string result = alloc_vsprintf(format, ap);
    va_end(ap);
    return result;
}
