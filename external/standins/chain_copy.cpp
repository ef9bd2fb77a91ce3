/*
 * Moves bytes between descriptors for the chain: chain_write loops until every byte is written,
 * and chain_copy reads chunks of at most 64 KiB and hands each to chain_write, stopping at end of
 * input or once the limit is used up.
 */
#include "chain.h"

#include "kelto/log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kcp_standins {

bool chain_write(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        // A write interrupted with EINTR wrote nothing, so it is retried with the same bytes.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            kelto_log(LOG_ERR, "Unable to write to descriptor %d: %s", fd, strerror(errno));
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool chain_copy(int from, int to, std::optional<off_t> limit)
{
    std::array<char, 65536> buffer;
    for (;;) {
        std::size_t wanted = buffer.size();
        if (limit) {
            // With a limit, each read asks for at most what is left: with 70000 and full reads, it
            // reads 65536, then 4464, then stops at zero without reading.
            wanted = static_cast<std::size_t>(std::min<off_t>(*limit, static_cast<off_t>(wanted)));
        }
        if (wanted == 0) {
            return true;
        }
        const ssize_t got = read(from, buffer.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            kelto_log(LOG_ERR, "Unable to read from descriptor %d: %s", from, strerror(errno));
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!chain_write(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            return false;
        }
        if (limit) {
            *limit -= got;
        }
    }
}

}  // namespace kcp_standins
