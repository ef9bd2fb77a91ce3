// Small wrappers around POSIX file calls for the handler registry. Each one
// reports its own failure through print_error (report and return, unless
// said otherwise), so callers only test the result. Since print_error adds a
// "System error" line whenever errno is set, messages that already carry a
// strerror text show it twice.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Opens path write-only with O_CREAT|O_TRUNC and mode 0644 (less the umask)
// and closes it at once: an empty file, created or emptied. 0, or -1 after
// "Unable to truncate or create file %s: %s".
int create_or_truncate_file(const char *path);

// The same without O_TRUNC: an existing file keeps its content. 0, or -1
// after "Unable to create file %s: %s".
int create_file(const char *path);

// Writes all of data to fd, going on after short writes and EINTR. False
// with errno set when a write fails; no message.
bool write_all(int fd, std::string_view data);

// Everything left to read from fd, going on after short reads and EINTR.
// nullopt with errno set when a read fails; no message.
std::optional<std::string> read_all(int fd);

// The same when that is at most limit bytes; nullopt with errno EFBIG when
// there is more. A file someone else controls is never read further than
// limit + 1 bytes.
std::optional<std::string> read_at_most(int fd, std::size_t limit);

// Creates path and its missing parents. Each directory is made with
// mkdir(mode) (parents with mode & 0777; the umask applies) and, when this
// call created it, given owner and group ("Cannot chown %s: %s" is reported
// and the walk goes on). An existing object of any type at a name is left as
// it is. A directory that cannot be made ends the process with status 1
// ("Cannot create directory %s: %s"). Returns 0 whenever it returns. The
// recursion stops at a leading "/". path is not modified.
int mkdir_parents_chown(const char *path, uid_t owner, gid_t group, mode_t mode);

// The same, for callers used to a separate read-only form.
void mkdir_parents_chown_copy(const char *path, uid_t owner, gid_t group, mode_t mode);

// One directory, no parents: mkdir (EEXIST is fine), chown (ENOENT is fine),
// chmod (ENOENT is fine). 0, or -1 after "ERROR: Unable to mkdir %s: %s\n",
// "ERROR: Unable to chown %s: %s\n" or "ERROR: Unable to chmod %s: %s\n".
int mkdir_chown_chmod(const char *path, uid_t owner, gid_t group, mode_t mode);

// Renames directory from to to. A missing from is nothing to do (0, no
// message). An existing to is refused: "Directory rename error: target
// directory %s already exists.\n", -1. A failed rename: "Remaming %s to %s
// failed: %s\n", -1.
int rename_dir(const char *from, const char *to);

// chown and chmod of an existing path; a path that cannot be stat'ed is
// skipped (0). -1 after "ERROR: unable to chown %s: %s\n" or
// "ERROR: unable to chmod %s: %s\n".
int chown_chmod_existing(const char *path, uid_t owner, gid_t group, mode_t mode);

// chown to the named user's uid and primary gid, then chmod. -1 after
// "user %s not found" or the two messages of chown_chmod_existing.
int chown_chmod_user(const char *path, const char *user_name, mode_t mode);

// fclose; on failure "Unable to close the file: %s\n". Returns what fclose
// returned. The stream is gone either way.
int close_stream(FILE *stream);

// Sets *found to the first path of the null-terminated list that stat
// accepts and returns 1; sets it to null and returns 0 when there is none.
int first_existing_path(const char **found, const char *const *paths);

// Copies the first line of the file at path, trimmed with trim_space, into
// buffer (size bytes; the rest of the buffer is filled with NUL). An empty
// file gives an empty string. -1 after "Unable to open file %s: %s\n",
// "Unable to read line from file: %s\n" (path) or, when the trimmed line has
// size characters or more, "The buffer too short\n" (buffer unchanged).
// Only the first line is read.
int read_first_line(char *buffer, unsigned size, const char *path);

// Cuts trailing whitespace (isspace) off text in place and returns a pointer
// to its first non-whitespace character (the terminator when text is all
// whitespace).
char *trim_space(char *text);

// Lower-cases every byte of text in place; null is ignored.
void lowercase_in_place(char *text);

// A lower-case copy of text; nullopt for a null text (no message) and, after
// "System error: %s\n", when memory runs out.
std::optional<std::string> lowercase_dup(const char *text);
