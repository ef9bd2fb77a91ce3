#include "utility_runner.h"
#include "kelto/error.h"
#include "kelto/exec_runners.h"
#include "kelto/path_component.h"

namespace kelto::detail {

namespace {

// Paths were formatted into 4096-byte buffers; a longer one is refused
// rather than cut, which could name another program.
constexpr std::size_t kPathBufferSize = 4096;

// The program's path, 99 strings at most, and the null pointer.
constexpr std::size_t kUtilityArgvSize = 101;

}  // namespace

int report_utility(const char *path, va_list ap)
{
    char *argv[kUtilityArgvSize] = {};
    argv[0] = const_cast<char *>(path);  // execv's vector type is not const-correct
    for (std::size_t i = 1; i + 1 < kUtilityArgvSize; ++i) {
        const char *arg = va_arg(ap, const char *);
        if (arg == nullptr) {
            break;
        }
        argv[i] = const_cast<char *>(arg);
    }
    return fork_execv_report(path, argv, 0);
}

bool utility_name_ok(const char *name)
{
    if (!path_component_ok(name)) {
        print_error(0, "Utility name '%s' is invalid. Use only utility name without path.", name);
        return false;
    }
    return true;
}

std::optional<std::string> utility_path(const char *format, const char *dir, const char *name)
{
    std::string path = alloc_sprintf(format, dir, name);
    if (path.size() >= kPathBufferSize) {
        print_error(0, "Path of utility '%s' is too long", name);
        return std::nullopt;
    }
    return path;
}

}  // namespace kelto::detail
