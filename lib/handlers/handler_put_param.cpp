#include "kelto/handlers.h"

#include "kelto/error.h"
#include "kelto/file_helpers.h"
#include "kelto/file_str.h"
#include "kelto/unique_fd.h"
#include "store_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelto::handlers;
using namespace kelto::handlers::detail;

namespace {

enum class NewFile {
    written,
    exists,
    not_made,     // errno says why
    write_failed  // made, but not written: removed again
};

// A file that did not exist, written plainly: nobody has read it before, so
// there is no old content to keep whole, and the store's next flush makes
// it durable (no temporary file, no rename, no fsync of its own). A failed
// write leaves no file.
NewFile write_new_file(const std::string &path, std::string_view content)
{
    kelto::UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kParamFileMode));
    if (!file.valid()) {
        return errno == EEXIST ? NewFile::exists : NewFile::not_made;
    }
    // The mode is exact whatever the umask; the chain only reads the file.
    (void)fchmod(file.get(), kParamFileMode);
    if (!write_all(file.get(), content) || file.close() != 0) {
        const int saved = errno;
        (void)unlink(path.c_str());
        errno = saved;
        return NewFile::write_failed;
    }
    return NewFile::written;
}

// True when path is a regular file (not a link) that holds exactly content;
// its mode is then made exact, which rewrites nothing.
bool holds_exactly(const std::string &path, std::string_view content)
{
    kelto::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != content.size()) {
        return false;
    }
    std::string stored(content.size() + 1, '\0');  // one byte more: a file that grew meanwhile differs
    const ssize_t got = read(file.get(), stored.data(), stored.size());
    if (got < 0 || std::string_view(stored.data(), static_cast<std::size_t>(got)) != content) {
        return false;
    }
    if ((info.st_mode & 07777) != kParamFileMode) {
        (void)fchmod(file.get(), kParamFileMode);
    }
    return true;
}

}  // namespace

int handler_put_param(const char *dir, const char *name, const char *value)
{
    if (blank(value)) {
        return 0;  // an empty value is stored as no file at all
    }
    if (!component_ok("parameter name", name)) {
        return -1;
    }
    const std::string path = alloc_sprintf("%s/%s", dir, name);
    const std::string line = std::string(value) + "\n";
    switch (write_new_file(path, line)) {
    case NewFile::written:
        return 0;
    case NewFile::write_failed:
        print_error(0, "Unable to add string '%s' to '%s'", value, path.c_str());
        return -1;
    case NewFile::exists:
        if (holds_exactly(path, line)) {
            return 0;  // already right: not rewritten
        }
        break;
    case NewFile::not_made:
        break;  // the rewrite below meets the same failure and reports it as it always has
    }
    // An existing file has readers: it is replaced under its lock.
    if (create_or_truncate_file(path.c_str()) != 0) {
        print_error(0, "Unable to create file '%s'", path.c_str());
        return -1;
    }
    if (file_str_line(path.c_str(), value, FILE_STR_ADD, FILE_STR_APPEND) != 0) {
        print_error(0, "Unable to add string '%s' to '%s'", value, path.c_str());
        return -1;
    }
    // The mode is exact whatever the umask; the value is written either way
    // and the chain only reads it.
    (void)chmod(path.c_str(), kParamFileMode);
    return 0;
}
