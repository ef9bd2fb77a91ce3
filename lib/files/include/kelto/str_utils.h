// String arrays and text helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// An array of owned strings. It releases its strings itself, so there is no
// str_array_free.
using str_array = std::vector<std::string>;

// Splits text at the characters of delimiters: runs of delimiters separate
// like one, delimiters at the start give no piece, and a text that is empty,
// is all delimiters or ends with a delimiter has an empty last piece, so a
// split always has at least one piece ("10-spam-Ab3dEf" at "-": 10, spam,
// Ab3dEf; "a--": a and ""). A null text splits like an empty one; null
// delimiters are an empty set. When memory runs out: "System error: %s\n"
// (or "Unable to add string into array") logged at priority 3, and an empty
// array, which a split never gives otherwise.
str_array str_split(const char *text, const char *delimiters);

// Appends a copy of s. 0; -1 after logging "System error: %s\n" at priority 3
// when memory runs out, with array unchanged.
int str_array_add(str_array &array, std::string_view s);

// Writes into dst (size bytes) src with every occurrence of from replaced by
// to, left to right without overlap; dst may be src. The result is built
// piece by piece (text before an occurrence, replacement, ..., the rest) and
// stops, whole pieces only, at the first piece that would leave no room for
// the terminator. An empty or null from copies src cut to size - 1
// characters. Null src or to count as empty. Returns dst (null for a null
// dst). When the work buffer cannot be allocated: "strn_replace(): %s\n"
// through print_error, and src is copied unchanged (cut to size).
char *strn_replace(const char *src, char *dst, const char *from, const char *to, std::size_t size);

// Copies src into dst, at most size - 1 characters and terminated (nothing
// at all for size 0). Returns strlen(src): size or more means it was cut.
std::size_t str_copy_bounded(char *dst, const char *src, std::size_t size);

// Copies src into dst (or works in place when dst is null) with every from
// replaced by to, up to and including the first NUL written, so a to of NUL
// cuts the text at the first from. from must not be NUL. Returns dst, or src
// when dst is null.
char *str_replace_char(char *src, char *dst, char from, char to);
