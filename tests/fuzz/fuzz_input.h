// Taking a fuzzer's bytes apart into the arguments of the call under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kcpfuzz {

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : rest_(reinterpret_cast<const char *>(data), size) {}

    // The next byte, 0 when there is none.
    unsigned byte()
    {
        if (rest_.empty()) {
            return 0;
        }
        const unsigned value = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }

    // Up to the next NUL (which is consumed) or the end.
    std::string c_string()
    {
        const std::size_t end = rest_.find('\0');
        std::string text(rest_.substr(0, end));
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return text;
    }

    // Everything left, NULs included.
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// A broken invariant is a crash for the fuzzer.
inline void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace kcpfuzz
