/*
 * Helpers for walking a mailbox's Maildir as root without following links below the caller's
 * directory. open_dir_below opens one level at a time and sorts failures into absent, refused or
 * failed. changed_since lets a caller skip a folder that has not been touched since a mark.
 * list_names and listed_as_file pick out the regular files, in name order. unique_name and
 * delivery_time take a message's file name apart, and printable_name makes a name fit for output;
 * the functions share no state and work on descriptors the caller keeps.
 */
#include "maildir_dirs.h"

#include "kelto/unique_dir.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

OpenedDir open_dir_below(int dir, const char *name)
{
    OpenedDir opened;
    opened.fd.reset(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.fd.valid()) {
        opened.state = OpenedDir::State::opened;
        return opened;
    }
    opened.error = errno;
    // errno is still the one openat set, since nothing between the failed call and this switch
    // touches it.
    switch (errno) {
    case ENOENT:
        opened.state = OpenedDir::State::absent;
        break;
    case ELOOP:    // a link, with O_NOFOLLOW
    case ENOTDIR:  // a file, or a link with O_DIRECTORY
        opened.state = OpenedDir::State::refused;
        break;
    default:
        opened.state = OpenedDir::State::failed;
        break;
    }
    return opened;
}

bool changed_since(int dir, const char *name, time_t mark)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name that cannot be looked at for any reason other than being absent counts as
        // changed, so the caller opens it and reports the error; an absent name counts as
        // unchanged.
        return errno != ENOENT;
    }
    // Either stamp counts, and the mark's own second counts too: with mark 1000, a folder whose
    // ctime is 1000 is seen as changed.
    return st.st_ctim.tv_sec >= mark || st.st_mtim.tv_sec >= mark;
}

std::optional<std::vector<DirName>> list_names(int dir)
{
    // The stream gets a descriptor of its own: dir stays the caller's.
    kelto::UniqueFd own(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) {
        return std::nullopt;
    }
    kelto::UniqueDir stream(fdopendir(own.get()));
    if (!stream) {
        return std::nullopt;
    }
    (void)own.release();  // the stream owns it now
    std::vector<DirName> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only the reset errno tells the two
        // apart after the loop.
        errno = 0;
        const dirent *entry = readdir(stream.get());
        if (entry == nullptr) {
            break;
        }
        if (entry->d_name[0] != '.') {
            names.push_back({entry->d_name, entry->d_type});
        }
    }
    if (errno != 0) {
        return std::nullopt;
    }
    // In name order: a Maildir's names start with the delivery time, so
    // the oldest comes first, and --dry-run's plan reads the same on every
    // file system.
    std::sort(names.begin(), names.end(), [](const DirName &a, const DirName &b) { return a.name < b.name; });
    return names;
}

bool listed_as_file(int dir, const DirName &entry)
{
    // Only DT_UNKNOWN falls back to fstatat; a DT_LNK or DT_DIR entry is never taken as a file.
    if (entry.type != DT_UNKNOWN) {
        return entry.type == DT_REG;
    }
    struct stat st;
    return fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string unique_name(const std::string &file)
{
    // With no colon, find gives npos and substr keeps the whole name: "123.x:2,S" gives "123.x",
    // and "123.x" stays "123.x".
    return file.substr(0, file.find(':'));
}

std::optional<time_t> delivery_time(const std::string &unique)
{
    const std::size_t dot = unique.find('.');
    // The leading-digit test also keeps from_chars from accepting a minus sign.
    if (dot == 0 || dot == std::string::npos || unique[0] < '0' || unique[0] > '9') {
        return std::nullopt;
    }
    long long seconds = 0;
    const auto [end, error] = std::from_chars(unique.data(), unique.data() + dot, seconds);
    // The whole part before the dot must parse and fit a long long: "1700.a" gives 1700, while
    // "17x.a" stops at the x and gives nullopt.
    if (error != std::errc{} || end != unique.data() + dot) {
        return std::nullopt;
    }
    return static_cast<time_t>(seconds);
}

std::string printable_name(const std::string &name)
{
    std::string shown = name;
    for (char &c : shown) {
        // Bytes below 0x20 and DEL become "?"; bytes of 0x80 and above, such as UTF-8, pass
        // unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return shown;
}
