#include "kelto/file_str.h"

#include "kelto/error.h"
#include "kelto/file_lock.h"
#include "read_old_file.h"
#include "kelto/replace_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace {

using kelto::FileAttributes;
using kelto::detail::OldFile;
using kelto::detail::read_old_file;
using kelto::ReplaceFailure;

// The quieter channel of a few temporary-file failures: standard error
// only, without the "System error" line.
__attribute__((format(printf, 1, 2))) void report_to_stderr(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fflush(stderr);
}

bool writes_something(int mode, int option)
{
    if (mode == FILE_STR_ADD) {
        return option == FILE_STR_PREPEND || option == FILE_STR_APPEND;
    }
    return mode == FILE_STR_REMOVE || mode == FILE_STR_REMOVE_MATCHING;
}

void report_write_failure(int mode, int option, const char *path)
{
    if (mode == FILE_STR_REMOVE) {
        // Ends the process, and the system drops the lock; the temporary
        // file is gone already.
        print_error(1, "cannot write a line to %s.tmp", path);
    } else if (mode == FILE_STR_ADD && option == FILE_STR_PREPEND) {
        print_error(0, "Unable to fputs to file %s: %s\n", path, strerror(errno));
    } else {
        // These edits learn of a failed write when the file is closed.
        print_error(0, "Unable to close file %s: %s\n", path, strerror(errno));
    }
}

void report_rename_failure(int mode, const char *path, const std::string &temp)
{
    if (mode == FILE_STR_REMOVE) {
        print_error(0, "Error while rename file %s: %s\n", path, strerror(errno));
    } else if (mode == FILE_STR_REMOVE_MATCHING) {
        report_to_stderr("Error while rename file %s: %s\n", temp.c_str(), strerror(errno));
    } else {
        report_to_stderr("Unable to rename file %s: %s\n", temp.c_str(), strerror(errno));
    }
}

void report_replace_failure(ReplaceFailure failure, int mode, int option, const char *path,
                            const std::string &temp)
{
    switch (failure) {
    case ReplaceFailure::none:
        return;
    case ReplaceFailure::temp_not_regular:
        report_to_stderr("Unable to open file %s: it exists and is not a regular file\n", temp.c_str());
        return;
    case ReplaceFailure::temp_create:
        report_to_stderr("Unable to open file %s: %s\n", temp.c_str(), strerror(errno));
        return;
    case ReplaceFailure::write:
        report_write_failure(mode, option, path);
        return;
    case ReplaceFailure::sync_or_close:
        print_error(0, "Unable to close file %s: %s\n", path, strerror(errno));
        return;
    case ReplaceFailure::owner:
        print_error(0, "file_str: ERROR: Unable to chown file %s: %s", path, strerror(errno));
        return;
    case ReplaceFailure::mode:
        print_error(0, "file_str: ERROR: Unable to chmod file %s: %s", path, strerror(errno));
        return;
    case ReplaceFailure::rename:
        report_rename_failure(mode, path, temp);
        return;
    }
}

// A regular file itself, not a link to one: a link at the edited path is
// always replaced by a file of its own.
bool is_regular_file(const char *path)
{
    struct stat info;
    return lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

int edit_under_lock(const char *path, std::span<const std::string_view> lines, int mode, int option)
{
    struct stat info;
    bool missing = false;
    if (stat(path, &info) != 0) {
        if (errno != ENOENT) {
            print_error(0, "file_str: Unable to stat file %s: %s\n", path, strerror(errno));
            return 1;
        }
        missing = true;
    }
    if (!writes_something(mode, option)) {
        return 0;
    }
    if (missing && mode == FILE_STR_REMOVE) {
        return 1;  // nothing to remove from, and nothing to say
    }

    // Appending to a missing file starts from nothing; every other edit
    // needs the old file.
    std::optional<OldFile> old;
    if (!(missing && mode == FILE_STR_ADD && option == FILE_STR_APPEND)) {
        old = read_old_file(path);
        if (!old) {
            return 1;
        }
    }

    const std::optional<std::string> content =
        file_str_edit_text(old ? std::string_view(old->content) : std::string_view(), lines, mode, option);
    if (old && *content == old->content && is_regular_file(path)) {
        return 0;  // already right: read, not rewritten
    }
    const std::string temp = alloc_sprintf("%s.tmp", path);
    const ReplaceFailure failure = kelto::replace_file(
        path, temp, *content, old ? std::optional<FileAttributes>(old->attributes) : std::nullopt);
    report_replace_failure(failure, mode, option, path, temp);
    return failure == ReplaceFailure::none ? 0 : 1;
}

std::vector<std::string_view> as_views(const char *const *lines)
{
    std::vector<std::string_view> views;
    for (; lines != nullptr && *lines != nullptr; ++lines) {
        views.emplace_back(*lines);
    }
    return views;
}

}  // namespace

int file_str(const char *path, const char *const *lines, int mode, int option)
{
    try {
        file_lock_handle lock = lock_exclusive(path, 1);
        if (!lock_is_held(lock)) {
            print_error(0, "Error occurred while locking the file %s: %s\n", path, strerror(errno));
            (void)lock_release(std::move(lock));  // not held: nothing to release but the handle
            return 1;
        }
        const int result = edit_under_lock(path, as_views(lines), mode, option);
        if (lock_release(std::move(lock)) != 0 && result == 0) {
            print_error(0, "Error occurred while unlocking the file %s: %s\n", path, strerror(errno));
            return 1;
        }
        return result;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        print_error(1, "file_str: %s", strerror(ENOMEM));
    }
    return 1;  // not reached: print_error ends the process
}

int file_str_line(const char *path, const char *line, int mode, int option)
{
    const char *const lines[] = {line, nullptr};
    return file_str(path, lines, mode, option);
}
