/*
 * Copies src into dst, or rewrites src in place when dst is null, swapping each from byte for to.
 */
#include "kelto/str_utils.h"

char *str_replace_char(char *src, char *dst, char from, char to)
{
    char *out = dst != nullptr ? dst : src;
    for (const char *in = src;; ++in) {
        const char c = *in == from ? to : *in;
        *out++ = c;
        if (c == '\0') {
            break;
        }
    }
    return dst != nullptr ? dst : src;
}
