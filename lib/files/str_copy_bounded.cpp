/*
 * Copies at most size-1 bytes, terminates, and returns src's full length; with size 4, "hello"
 * gives "hel" and returns 5.
 */
#include "kelto/str_utils.h"

#include <algorithm>
#include <cstring>

std::size_t str_copy_bounded(char *dst, const char *src, std::size_t size)
{
    const std::size_t length = std::strlen(src);
    if (size == 0) {
        return length;
    }
    const std::size_t copied = std::min(length, size - 1);
    std::memmove(dst, src, copied);
    dst[copied] = '\0';
    return length;
}
