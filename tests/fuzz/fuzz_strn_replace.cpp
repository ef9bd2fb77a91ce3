// strn_replace, str_copy_bounded and str_replace_char on buffers of exactly
// the size they are given, so that any write past the end shows.
//
// Input: size byte, from, NUL, to, NUL, src.
#include "fuzz_input.h"
#include "kelto/str_utils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using kcpfuzz::require;

namespace {

// The full replacement, and the lengths at which its pieces (text before an
// occurrence, replacement, ..., the rest) end.
struct Replaced {
    std::string text;
    std::vector<std::size_t> piece_ends;

    void take(std::string_view piece)
    {
        text.append(piece);
        piece_ends.push_back(text.size());
    }
};

Replaced replace_all(const std::string &src, const std::string &from, const std::string &to)
{
    Replaced out;
    if (from.empty()) {
        out.take(src);
        return out;
    }
    std::size_t at = 0;
    for (std::size_t hit = src.find(from); hit != std::string::npos; hit = src.find(from, at)) {
        out.take(std::string_view(src).substr(at, hit - at));
        out.take(to);
        at = hit + from.size();
    }
    out.take(std::string_view(src).substr(at));
    return out;
}

// Whole pieces only, as many as leave room for the terminator; with an
// empty from, src cut to size - 1.
std::string expected_result(const std::string &src, const std::string &from, const std::string &to,
                            std::size_t size)
{
    if (from.empty()) {
        return src.substr(0, size - 1);
    }
    const Replaced full = replace_all(src, from, to);
    std::size_t length = 0;
    for (std::size_t end : full.piece_ends) {
        if (end >= size) {
            break;
        }
        length = end;
    }
    return full.text.substr(0, length);
}

// A heap buffer of exactly size bytes (ASan sees any byte beyond).
std::unique_ptr<char[]> buffer_of(std::size_t size)
{
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    std::memset(buffer.get(), '#', size);
    return buffer;
}

void check_strn_replace(const std::string &src, const std::string &from, const std::string &to, std::size_t size)
{
    if (size == 0) {
        return;  // the result is a string only with room for its terminator
    }
    auto dst = buffer_of(size);
    require(strn_replace(src.c_str(), dst.get(), from.c_str(), to.c_str(), size) == dst.get());
    const std::string result(dst.get());
    require(result == expected_result(src, from, to, size));

    // In place: a buffer that holds src and has size bytes of room.
    auto in_place = buffer_of(std::max(size, src.size() + 1));
    std::memcpy(in_place.get(), src.c_str(), src.size() + 1);
    require(strn_replace(in_place.get(), in_place.get(), from.c_str(), to.c_str(), size) == in_place.get());
    require(result == in_place.get());
}

void check_str_copy_bounded(const std::string &src, std::size_t size)
{
    auto dst = buffer_of(size);
    require(str_copy_bounded(dst.get(), src.c_str(), size) == src.size());
    if (size > 0) {
        const std::size_t copied = std::min(src.size(), size - 1);
        require(std::strlen(dst.get()) == copied);
        require(std::memcmp(dst.get(), src.data(), copied) == 0);
    }
}

void check_str_replace_char(std::string src, char from, char to)
{
    if (from == '\0') {
        return;  // not allowed
    }
    std::string expected = src;
    for (char &c : expected) {
        c = c == from ? to : c;
    }
    expected.resize(std::strlen(expected.c_str()));  // a NUL written cuts there

    auto dst = buffer_of(expected.size() + 1);
    require(str_replace_char(src.data(), dst.get(), from, to) == dst.get());
    require(expected == dst.get());
    require(str_replace_char(src.data(), nullptr, from, to) == src.data());
    require(expected == src.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kcpfuzz::Input input(data, size);
    const std::size_t buffer_size = input.byte();
    const std::string from = input.c_string();
    const std::string to = input.c_string();
    const std::string src = input.c_string();

    check_strn_replace(src, from, to, buffer_size);
    check_str_copy_bounded(src, buffer_size);
    check_str_replace_char(src, from.empty() ? 'a' : from[0], to.empty() ? '\0' : to[0]);
    return 0;
}
