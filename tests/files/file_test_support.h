// Small helpers for the file utility tests: what a path is, and one call's
// standard output and error compared with what print_error writes.
#pragma once

#include "capture.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kcptest {

// Owner and group that tests give files to; nobody on the machine has them.
inline constexpr uid_t kTestOwner = 1234;
inline constexpr gid_t kTestGroup = 5678;

inline struct stat lstat_of(const std::string &path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        info.st_mode = 0;  // "nothing there" for the comparisons below
    }
    return info;
}

inline bool exists(const std::string &path)
{
    return lstat_of(path).st_mode != 0;
}

inline mode_t permissions(const std::string &path)
{
    return lstat_of(path).st_mode & 07777;
}

// What print_error(0, text) writes on each stream when errno is error.
inline std::string reported(const std::string &text, int error)
{
    std::string out = text;
    if (error != 0) {
        out += "\nSystem error " + std::to_string(error) + ": " + strerror(error);
    }
    if (out.empty() || out.back() != '\n') {
        out += '\n';
    }
    return out;
}

// print_error's output on both streams.
inline Captured both_streams(const std::string &text)
{
    return {text, text};
}

inline bool operator==(const Captured &a, const Captured &b)
{
    return a.out == b.out && a.err == b.err;
}

inline std::ostream &operator<<(std::ostream &os, const Captured &c)
{
    return os << "{out: \"" << c.out << "\", err: \"" << c.err << "\"}";
}

// Restores the process umask when it goes out of scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
    ~UmaskScope() { (void)umask(old_); }

private:
    mode_t old_;
};

// Ownership tests need to give files away.
inline bool can_chown()
{
    return geteuid() == 0;
}

}  // namespace kcptest
