/*
 * Builds and writes error texts. vprint_error formats into a malloc buffer that starts at 4096
 * bytes and grows once to the exact size, appends the errno found at entry, and hands the result
 * to write_error_text. write_error_text adds the program's base name as a prefix, writes to
 * standard error and, unless switched off, to standard output, then exits when given a non-zero
 * status. Allocation failures shorten the text rather than stop it.
 */
#include "kelto/error.h"
#include "kelto/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kFirstBufferSize = 4096;

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<char, FreeDeleter>;

// Grows buffer to size bytes; on failure the old buffer stays as it was.
bool grow(MallocBuffer &buffer, std::size_t size)
{
    char *bigger = static_cast<char *>(std::realloc(buffer.get(), size));
    if (bigger == nullptr) {
        return false;
    }
    (void)buffer.release();  // realloc took it over
    buffer.reset(bigger);
    return true;
}

// POSIX basename of PROGNAME; it may modify its argument, so it works on a copy.
std::string progname_prefix()
{
    if (PROGNAME == nullptr) {
        return {};
    }
    std::string copy(PROGNAME);
    const char *base = basename(copy.data());
    return base != nullptr ? std::string(base) : std::string();
}

bool error_text_on_stdout = true;

void write_to(FILE *stream, const std::string &prefix, const char *text)
{
    if (!prefix.empty()) {
        fprintf(stream, "%s: ", prefix.c_str());
    }
    fputs(text, stream);
    std::size_t len = std::strlen(text);
    // An empty text still gets a newline, and a text that already ends in one gets no second.
    if (len == 0 || text[len - 1] != '\n') {
        fputc('\n', stream);
    }
    fflush(stream);
}

}  // namespace

void set_error_text_on_stdout(bool on)
{
    error_text_on_stdout = on;
}

int write_error_text(const char *text, int exit_status)
{
    const std::string prefix = progname_prefix();
    write_to(stderr, prefix, text);
    if (error_text_on_stdout) {
        write_to(stdout, prefix, text);
    }
    if (exit_status != 0) {
        std::exit(exit_status);
    }
    return 0;
}

void vprint_error(int exit_status, const char *format, va_list ap)
{
    // errno is saved first because formatting and allocation may change it, and the suffix must
    // report the caller's error.
    const int saved_errno = errno;

    MallocBuffer buffer(static_cast<char *>(std::malloc(kFirstBufferSize)));
    if (!buffer) {
        // Without a buffer, the fixed text is written and exit_status still takes effect.
        write_error_text("Can't allocate memory for error message", exit_status);
        return;
    }

    va_list again;
    // The copy allows a second vsnprintf pass after the first one has consumed ap.
    va_copy(again, ap);
    int needed = vsnprintf(buffer.get(), kFirstBufferSize, format, ap);
    std::size_t capacity = kFirstBufferSize;
    if (needed < 0) {
        buffer.get()[0] = '\0';
    } else if (static_cast<std::size_t>(needed) >= kFirstBufferSize &&
               grow(buffer, static_cast<std::size_t>(needed) + 1)) {
        capacity = static_cast<std::size_t>(needed) + 1;
        vsnprintf(buffer.get(), capacity, format, again);
    }
    va_end(again);

    errno = saved_errno;
    if (saved_errno != 0) {
        char suffix[256];
        int suffix_len = snprintf(suffix, sizeof suffix, "\nSystem error %d: %s", saved_errno,
                                  strerror(saved_errno));
        if (suffix_len > 0) {
            std::size_t len = std::strlen(buffer.get());
            std::size_t want = len + static_cast<std::size_t>(suffix_len) + 1;
            // For example, a 10-character message and a 30-character suffix need 41 bytes, which
            // fit in the first 4096 with no growth.
            if (want > capacity && grow(buffer, want)) {
                capacity = want;
            }
            // When growing failed, keep what fits.
            snprintf(buffer.get() + len, capacity - len, "%s", suffix);
        }
    }

    write_error_text(buffer.get(), exit_status);
}

void print_error(int exit_status, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprint_error(exit_status, format, ap);
    va_end(ap);
}
