// Guards for panel utilities: allocation that cannot fail, and checks of
// command-string arguments. Each ends the process with status 1 through
// print_error when its condition is not met.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace kelto {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// Memory from malloc/realloc, released with free.
using MallocBuffer = std::unique_ptr<char[], FreeDeleter>;

}  // namespace kelto

// size bytes of uninitialised memory. When the allocation fails: "alloc(N)"
// with the size, and the process ends with status 1.
kelto::MallocBuffer xmalloc(std::size_t size);

// Resizes buffer to size bytes (an empty buffer is allocated), keeping its
// contents as realloc does. Fails like xmalloc.
void xrealloc(kelto::MallocBuffer &buffer, std::size_t size);

// When present is non-zero and value is null or empty: "Miss parameter '%s'
// or previos parameter empty.\n" with name, and the process ends with
// status 1.
void require_param(int present, const char *value, const char *name);

// When used differs from given: "Some parameters in command string leave
// unprocessed. Check parameters please.", and the process ends with status 1.
void require_all_params_used(int used, int given);
