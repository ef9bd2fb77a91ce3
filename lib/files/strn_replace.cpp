#include "kelto/str_utils.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// The result of the replacements, whole pieces only, as long as each piece
// leaves room for the terminator in size bytes.
class BoundedBuilder {
public:
    explicit BoundedBuilder(std::size_t size) : size_(size) { text_.reserve(size); }

    // False, and nothing taken now or later, once a piece does not fit.
    bool take(std::string_view piece)
    {
        if (full_ || text_.size() + piece.size() >= size_) {
            full_ = true;
            return false;
        }
        text_.append(piece);
        return true;
    }

    const std::string &text() const { return text_; }

private:
    std::size_t size_;
    std::string text_;
    bool full_ = false;
};

}  // namespace

char *strn_replace(const char *src, char *dst, const char *from, const char *to, std::size_t size)
{
    if (dst == nullptr) {
        return nullptr;
    }
    if (src == nullptr) {
        src = "";
    }
    if (from == nullptr || *from == '\0') {
        (void)str_copy_bounded(dst, src, size);  // the cut is the caller's to see
        return dst;
    }
    const std::string_view pattern(from);
    const std::string_view replacement(to != nullptr ? to : "");

    try {
        // Built apart from dst, which may be src.
        BoundedBuilder result(size);
        std::string_view rest(src);
        for (std::size_t hit = rest.find(pattern); hit != std::string_view::npos; hit = rest.find(pattern)) {
            if (!result.take(rest.substr(0, hit)) || !result.take(replacement)) {
                break;
            }
            rest.remove_prefix(hit + pattern.size());
        }
        (void)result.take(rest);
        (void)str_copy_bounded(dst, result.text().c_str(), size);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        print_error(0, "strn_replace(): %s\n", strerror(ENOMEM));
        (void)str_copy_bounded(dst, src, size);
    }
    return dst;
}
