/*
 * Builds execv-style argument vectors for the variadic runners and ends the process when memory
 * runs out.
 */
#include "variadic_argv.h"
#include "kelto/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kelto::detail {

namespace {

[[noreturn]] void vector_failed(VectorFailure failure)
{
    // Set first so that strerror gives the out-of-memory text for both messages.
    errno = ENOMEM;
    if (failure == VectorFailure::kBuffer) {
        print_error(1, "Cannot allocate buffer:\n%s", strerror(errno));
    } else {
        print_error(1, "malloc() failed: %s", strerror(errno));
    }
    std::exit(1);  // not reached: print_error ends the process
}

}  // namespace

std::vector<char *> variadic_argv(const char *lead, const char *first, va_list ap, VectorFailure failure)
{
    // execv's vector type is not const-correct; the strings are never written.
    std::vector<char *> argv;
    try {
        if (lead != nullptr) {
            argv.push_back(const_cast<char *>(lead));
        }
        // A null first adds no strings, so the vector is lead alone or empty before the
        // terminator.
        for (const char *arg = first; arg != nullptr; arg = va_arg(ap, const char *)) {
            argv.push_back(const_cast<char *>(arg));
        }
        // execv finds the end of the vector by this null.
        argv.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        // Ends the process; no partly built vector is ever returned.
        vector_failed(failure);
    }
    return argv;
}

}  // namespace kelto::detail
