/*
 * Fills one capture buffer a chunk at a time from a non-blocking pipe, closing the pipe at end of
 * file or on a read error; take hands over the bytes once reading is done.
 */
#include "capture_pipe.h"
#include "kelto/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

namespace kelto::detail {

std::optional<std::string> PipeCapture::take()
{
    if (text) {
        // The string is kept larger than the bytes read, so it is cut to length before it is
        // handed over.
        text->resize(length);
    }
    return std::move(text);
}

void read_pipe_chunk(PipeCapture &capture)
{
    // text->size() is the room for bytes: the capacity less the terminator
    // byte that a C caller would need.
    const std::size_t capacity = capture.text ? capture.text->size() + 1 : 0;
    // Grows only when the buffer is full. With a growth step G, the first call makes G-1 bytes of
    // room; once all are used the measured capacity is G and the size becomes 2G-1, so each step
    // adds G bytes.
    if (capture.length + 1 >= capacity) {
        try {
            if (!capture.text) {
                capture.text.emplace();
            }
            capture.text->resize(capacity + kCaptureGrowth - 1);
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            // Status 1 ends the process, so text is never used while empty.
            print_error(1, "Cannot allocate memory");
        }
    }

    std::string &text = *capture.text;
    const ssize_t got = read(capture.fd.get(), text.data() + capture.length, text.size() - capture.length);
    if (got > 0) {
        capture.length += static_cast<std::size_t>(got);
    } else if (got == 0) {
        // End of file: closing the descriptor marks this pipe as finished.
        capture.fd.reset();
    } else if (errno != EAGAIN) {
        const int saved = errno;
        capture.fd.reset();
        fprintf(stderr, "fork_exec*: read(pipe) failed: %s\n", strerror(saved));
        errno = 0;
    }
}

}  // namespace kelto::detail
