#include "kelto/error.h"
#include "kelto/guards.h"
#include "db_internal.h"

#include <algorithm>

namespace {

// malloc and realloc may answer a size of 0 with null, which is no failure.
std::size_t at_least_one(std::size_t size)
{
    return std::max<std::size_t>(size, 1);
}

}  // namespace

void kelto::detail::report_alloc_failure(std::size_t size)
{
    print_error(1, "alloc(%zu)", size);
    std::exit(1);  // not reached: print_error ends the process
}

kelto::MallocBuffer xmalloc(std::size_t size)
{
    kelto::MallocBuffer buffer(static_cast<char *>(std::malloc(at_least_one(size))));
    if (!buffer) {
        kelto::detail::report_alloc_failure(size);
    }
    return buffer;
}

void xrealloc(kelto::MallocBuffer &buffer, std::size_t size)
{
    char *resized = static_cast<char *>(std::realloc(buffer.get(), at_least_one(size)));
    if (resized == nullptr) {
        kelto::detail::report_alloc_failure(size);
    }
    (void)buffer.release();  // realloc took the old block over
    buffer.reset(resized);
}
