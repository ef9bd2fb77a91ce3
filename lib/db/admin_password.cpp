#include "connect_steps.h"
#include "kelto/db.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace kelto::detail {
namespace {

struct FileCloser {
    // Read only: a failed close loses nothing.
    void operator()(FILE *file) const { (void)std::fclose(file); }
};

}  // namespace

void set_connect_error(char *error, std::size_t error_size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    (void)std::vsnprintf(error, error_size, format, ap);  // cutting the text is the contract
    va_end(ap);
}

bool read_admin_password(AdminPassword &password, char *error, std::size_t error_size)
{
    // "e": the descriptor must not leak into programs we start.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(kAdminPasswordFile, "re"));
    if (!file) {
        set_connect_error(error, error_size, "Unable to open admin password file: %s", std::strerror(errno));
        return false;
    }
    // An empty file sets no errno: report that rather than an older error.
    errno = 0;
    if (std::fgets(password.data(), static_cast<int>(password.size()), file.get()) == nullptr) {
        set_connect_error(error, error_size, "Unable to read admin password file: %s", std::strerror(errno));
        return false;
    }
    file.reset();

    const std::size_t length = std::strlen(password.data());
    if (length > 0 && password.data()[length - 1] == '\n') {
        password.data()[length - 1] = '\0';
    }
    return true;
}

}  // namespace kelto::detail
