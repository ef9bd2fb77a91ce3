// The steps of db_connect, each in a file of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <mysql.h>

namespace kelto::detail {

// The password is read into 100 bytes: at most 99 characters.
inline constexpr std::size_t kPasswordBufferSize = 100;

// Holds the administrator password and wipes it when done, so that no copy
// lingers in freed memory.
class AdminPassword {
public:
    AdminPassword() { buffer_.fill('\0'); }
    AdminPassword(const AdminPassword &) = delete;
    AdminPassword &operator=(const AdminPassword &) = delete;
    ~AdminPassword() { explicit_bzero(buffer_.data(), buffer_.size()); }

    char *data() { return buffer_.data(); }
    static constexpr std::size_t size() { return kPasswordBufferSize; }

private:
    std::array<char, kPasswordBufferSize> buffer_;
};

// Formats into the caller's error buffer, cut to fit and terminated.
void set_connect_error(char *error, std::size_t error_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Reads the first line of the password file into password, without its
// line feed. false: the reason is in error.
bool read_admin_password(AdminPassword &password, char *error, std::size_t error_size);

// Prepares an open connection: foreign-key checks off, client character set
// chosen and the process-wide mode recorded. Returns null, or the label of
// the step that failed (the remaining steps are skipped).
const char *set_up_connection(MYSQL *mysql);

// The process-wide character-set mode that db_utf8_mode reports.
void set_charset_mode(int mode);

}  // namespace kelto::detail
