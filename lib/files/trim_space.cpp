/*
 * Trims whitespace from a C string: trailing bytes are overwritten with terminators, and leading
 * ones are skipped by returning a later pointer into the same buffer.
 */
#include "kelto/file_helpers.h"

#include <cctype>
#include <cstring>

namespace {

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

char *trim_space(char *text)
{
    std::size_t length = std::strlen(text);
    while (length > 0 && is_space(text[length - 1])) {
        text[--length] = '\0';
    }
    while (is_space(*text)) {
        ++text;
    }
    return text;
}
