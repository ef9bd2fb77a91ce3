// Line-oriented editing of small text files that other panel programs edit
// too (a mailbox's .qmail file, a handler's parameter file): add lines at
// the start or the end, remove lines equal to given ones, remove lines that
// match patterns.
//
// Every edit runs under the named lock of the file's path (file_lock.h) and
// replaces the file through "<path>.tmp" and rename, so a reader that takes
// no lock sees the old or the new file, never a part of one. The old file is
// only read, never written; the new one gets the old one's owner, group and
// mode before it takes the old one's place. An edit that would leave the
// content of a regular file as it is (a line to remove that is not there)
// only reads it: no temporary file, no fsync, no rename, so its inode and
// times stay.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Modes.
inline constexpr int FILE_STR_ADD = 0;
inline constexpr int FILE_STR_REMOVE = 1;
inline constexpr int FILE_STR_REMOVE_MATCHING = 2;

// Options of FILE_STR_ADD.
inline constexpr int FILE_STR_PREPEND = 0;
inline constexpr int FILE_STR_APPEND = 1;

// Options of FILE_STR_REMOVE_MATCHING.
inline constexpr int FILE_STR_PREFIX = 0;
inline constexpr int FILE_STR_SUFFIX = 1;
inline constexpr int FILE_STR_SUBSTRING = 2;

// Edits the file at path with the null-terminated list lines (null: an empty
// list). 0 on success, 1 on failure, which has been reported.
//
// FILE_STR_ADD, FILE_STR_APPEND: the old content (none for a missing file,
//   which is then created with mode 0666 less the umask), then the lines.
// FILE_STR_ADD, FILE_STR_PREPEND: the lines, then the old content; a missing
//   file is an error ("Unable to open file %s: %s\n").
// FILE_STR_REMOVE: drops the lines equal to one of the given lines (each cut
//   at its first newline); a missing file gives 1 without a message.
// FILE_STR_REMOVE_MATCHING: drops the lines that begin with (FILE_STR_PREFIX),
//   end with (FILE_STR_SUFFIX) or contain (FILE_STR_SUBSTRING) one of the
//   patterns (a pattern's own trailing newline does not count); with any
//   other option no line matches and the file is left as it is.
// Any other mode, or FILE_STR_ADD with another option: nothing is written, 0.
//
// See file_str_edit_text for how lines are written and matched. The edited
// path must be a regular file or a link to one; the link is replaced by the
// new file (even when the content stays the same), its target is never
// written. A stale regular "<path>.tmp" is
// removed first; anything else at that name makes the edit fail.
int file_str(const char *path, const char *const *lines, int mode, int option);

// file_str with the one-line list {line}.
int file_str_line(const char *path, const char *line, int mode, int option);

// The edit of file_str on the old content in memory: the new content, or
// nullopt when the mode and option write nothing. A line of content is
// everything up to and including a newline, or the rest after the last
// newline; it is compared without its newline, whatever its length. A given
// line is added followed by a newline unless it already ends with one; an
// old content whose last line has no newline gets one before appended lines.
std::optional<std::string> file_str_edit_text(std::string_view old_content,
                                              std::span<const std::string_view> lines, int mode,
                                              int option);
