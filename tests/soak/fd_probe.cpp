// Preloaded into spam-hook by the soak run: when the hook ends through exit
// (returning from main included), writes the descriptors it still has open
// into the file that KCP_FD_PROBE named at start, one "NUMBER TARGET" line
// each. Both variables are removed from the environment at start, so the
// programs the hook starts run without the probe.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

char g_report_path[PATH_MAX];

// Owns the DIR* of the listing.
class DirCloser {
public:
    explicit DirCloser(DIR *dir) : dir_(dir) {}
    DirCloser(const DirCloser &) = delete;
    DirCloser &operator=(const DirCloser &) = delete;
    ~DirCloser()
    {
        if (dir_ != nullptr) {
            (void)closedir(dir_);  // a read-only listing: nothing to lose
        }
    }
    DIR *get() const { return dir_; }

private:
    DIR *dir_;
};

std::string open_descriptors()
{
    DirCloser dir(opendir("/proc/self/fd"));
    if (dir.get() == nullptr) {
        return "probe: cannot list /proc/self/fd: " + std::string(strerror(errno)) + "\n";
    }
    const int own = dirfd(dir.get());
    std::string lines;
    while (const dirent *entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
            continue;
        }
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        lines += std::string(entry->d_name) + " " + (len < 0 ? "?" : std::string(target, static_cast<std::size_t>(len))) + "\n";
    }
    return lines;
}

void write_report()
{
    if (g_report_path[0] == '\0') {
        return;
    }
    const std::string lines = open_descriptors();
    const int fd = open(g_report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;  // the soak run counts a missing report as a violation
    }
    const ssize_t written = write(fd, lines.data(), lines.size());
    (void)written;  // a short report is caught the same way
    (void)close(fd);
}

__attribute__((constructor)) void start_probe()
{
    const char *path = std::getenv("KCP_FD_PROBE");
    if (path != nullptr && std::strlen(path) < sizeof g_report_path) {
        std::strcpy(g_report_path, path);
    }
    (void)unsetenv("KCP_FD_PROBE");  // fails only for a bad name
    (void)unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) void stop_probe()
{
    write_report();
}

}  // namespace
