// The filter's own mark on a message: spamd adds "X-Spam-Flag: YES" to the
// header of every message it judged spam. A message in the Spam folder
// without it was put there by its user: a spam the filter missed.
#pragma once

#include <optional>
#include <string_view>

// Whether header (a message's header, or its start) holds the mark: a
// field named X-Spam-Flag in any letter case, value YES in any letter case
// with blanks around it. Folded continuation lines are never a field of
// their own; the header ends at the first empty line.
bool header_has_spam_mark(std::string_view header);

// Reads the message at fd from its current offset up to the end of its
// header (the first empty line), at most limit bytes, and tells whether
// that header holds the mark. nullopt, with errno set, when a read fails.
std::optional<bool> read_spam_mark(int fd, std::size_t limit);
