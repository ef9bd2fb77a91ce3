#include "spamd_probe.h"

#include "kelto/file_helpers.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// spamd answers a request it refuses with one status line
// ("SPAMD/1.0 69 Service Unavailable: TELL commands are not enabled, ...").
constexpr std::string_view kAnswerStart = "SPAMD/";
constexpr std::string_view kTellDisabled = "TELL commands are not enabled";
constexpr time_t kAnswerSeconds = 10;

}  // namespace

SpamdTell spamd_tell_probe(const char *socket_path, const std::string &user)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(socket_path) >= sizeof address.sun_path || user.find_first_of("\r\n") != std::string::npos) {
        return SpamdTell::unknown;
    }
    strcpy(address.sun_path, socket_path);
    const kelto::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        return SpamdTell::unknown;
    }
    const timeval limit{kAnswerSeconds, 0};
    if (setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return SpamdTell::unknown;
    }
    if (connect(sock.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // No socket file, or one that nobody listens on (a spamd that died).
        return errno == ENOENT || errno == ECONNREFUSED ? SpamdTell::down : SpamdTell::unknown;
    }
    // Set and Remove together: spamd checks --allow-tell first and refuses
    // this combination next, so the request can never teach anything.
    const std::string request = "TELL SPAMC/1.5\r\nContent-length: 0\r\nMessage-class: spam\r\nSet: local\r\n"
                                "Remove: local\r\nUser: " + user + "\r\n\r\n";
    if (!write_all(sock.get(), request)) {
        return SpamdTell::unknown;
    }
    (void)shutdown(sock.get(), SHUT_WR);  // only a courtesy: spamd does not wait for more
    const std::optional<std::string> answer = read_at_most(sock.get(), 4096);
    if (!answer || !answer->starts_with(kAnswerStart)) {
        return SpamdTell::unknown;
    }
    return answer->find(kTellDisabled) != std::string::npos ? SpamdTell::refuses : SpamdTell::accepts;
}
