/*
 * Lowercases a C string byte by byte through tolower, in place or into a fresh copy; a null input
 * gives nothing.
 */
#include "kelto/file_helpers.h"

#include "kelto/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

void lowercase_in_place(char *text)
{
    if (text == nullptr) {
        return;
    }
    // Casting to unsigned char keeps high bytes from reaching tolower as negative values.
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}

std::optional<std::string> lowercase_dup(const char *text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    try {
        std::string copy(text);
        lowercase_in_place(copy.data());
        return copy;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        print_error(0, "System error: %s\n", strerror(ENOMEM));
        return std::nullopt;
    }
}
