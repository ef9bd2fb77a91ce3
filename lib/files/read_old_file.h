// Reading the file that an edit is about to replace.
#pragma once

#include "kelto/replace_file.h"

#include <optional>
#include <string>

namespace kelto::detail {

struct OldFile {
    std::string content;
    FileAttributes attributes;
};

// The content and the attributes of the regular file at path (following a
// link), both from one descriptor, so they belong to the same file even if
// the name changes meanwhile. A FIFO or a device planted at path is refused
// ("file_str: %s is not a regular file\n"): it would block or never end.
// Other failures are reported as "Unable to open file %s: %s\n",
// "file_str: Unable to stat file %s: %s\n", "Unable to read file %s: %s\n"
// or "Unable to close file %s: %s\n" through print_error.
std::optional<OldFile> read_old_file(const char *path);

}  // namespace kelto::detail
