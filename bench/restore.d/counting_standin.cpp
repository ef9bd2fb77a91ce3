// A stand-in for sievectl and hooksync in the restore benchmark: appends one
// byte to <kStandinsStateDir>/NAME.starts, NAME being the last component
// of argv[0], and exits 0 whatever its arguments. The file's size is then
// the number of times the program was started under that name. Static and
// free of libstdc++, so that its own start-up (one exec, no dynamic loader)
// is as small as a child run can be; the floor loop starts this same
// program, so the byte it writes is on both sides of the comparison.
#include "kelto/fixed_paths.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The counters lie in the stand-ins' state tree, a private scratch
// directory in the sandbox.
constexpr const char *kCounterDir = kelto::kStandinsStateDir;
constexpr std::size_t kCounterDirLength = sizeof kelto::kStandinsStateDir - 1;
constexpr char kCounterSuffix[] = ".starts";

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 1 || argv[0] == nullptr) {
        return 2;
    }
    const char *slash = std::strrchr(argv[0], '/');
    const char *name = slash != nullptr ? slash + 1 : argv[0];
    char path[256];
    const std::size_t dir_len = kCounterDirLength + 1;  // with the "/"
    const std::size_t name_len = std::strlen(name);
    if (name_len == 0 || dir_len + name_len + sizeof kCounterSuffix > sizeof path) {
        return 2;
    }
    std::memcpy(path, kCounterDir, kCounterDirLength);
    path[kCounterDirLength] = '/';
    std::memcpy(path + dir_len, name, name_len);
    std::memcpy(path + dir_len + name_len, kCounterSuffix, sizeof kCounterSuffix);

    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 2;
    }
    const bool counted = write(fd, "x", 1) == 1;
    // A failed close cannot lose an appended byte on a local file system.
    (void)close(fd);
    return counted ? 0 : 2;
}
