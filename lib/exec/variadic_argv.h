// Argument vectors of the variadic runners.
#pragma once

#include <cstdarg>
#include <vector>

namespace kelto::detail {

// How a runner names a vector it could not allocate.
enum class VectorFailure {
    kMalloc,  // "malloc() failed: %s"
    kBuffer,  // "Cannot allocate buffer:\n%s"
};

// lead (when not null), then first and the strings after it in ap up to a
// null pointer (none when first is null), then null: a vector in the form
// execv takes. When memory runs out the process ends with status 1 and the
// failure's message.
std::vector<char *> variadic_argv(const char *lead, const char *first, va_list ap, VectorFailure failure);

}  // namespace kelto::detail
