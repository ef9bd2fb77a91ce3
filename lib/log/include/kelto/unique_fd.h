// A move-only owner of one file descriptor.
#pragma once

#include <unistd.h>

namespace kelto {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Gives up ownership without closing.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the owned descriptor and reports the result of close(2), so that
    // callers for whom a failed close means lost data can see it.
    int close()
    {
        int fd = release();
        return fd >= 0 ? ::close(fd) : 0;
    }

    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            (void)::close(fd_);  // nobody to report to; callers that care use close()
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace kelto
