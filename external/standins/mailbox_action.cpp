#include "mailbox_action.h"

#include "kelto/external.h"
#include "kelto/log.h"
#include "kelto/unique_fd.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kcp_standins {

namespace {

// An action word is a short word; a longer first line is cut here and
// then read as whatever word it starts with.
constexpr std::size_t kActionReadSize = 256;

std::string_view first_line_trimmed(std::string_view text)
{
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string mailbox_path(std::string_view domain, std::string_view local, std::string_view name)
{
    std::string path(kMailnamesDir);
    for (std::string_view part : {domain, local, name}) {
        path += '/';
        path += part;
    }
    return path;
}

namespace {

// The first line, trimmed, of the setting file name of the mailbox; "" when
// the file is missing; nullopt, logged, when it cannot be read.
std::optional<std::string> setting_read(std::string_view domain, std::string_view local, const char *name)
{
    const std::string path = mailbox_path(domain, local, name);
    kelto::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) {
            return std::string();
        }
        kelto_log(LOG_ERR, "Unable to open %s: %s", path.c_str(), strerror(errno));
        return std::nullopt;
    }
    char buffer[kActionReadSize];
    ssize_t got;
    do {
        got = read(file.get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        kelto_log(LOG_ERR, "Unable to read %s: %s", path.c_str(), strerror(errno));
        return std::nullopt;
    }
    return std::string(first_line_trimmed(std::string_view(buffer, static_cast<std::size_t>(got))));
}

}  // namespace

std::optional<std::string> mailbox_action_read(std::string_view domain, std::string_view local)
{
    std::optional<std::string> word = setting_read(domain, local, kMailboxActionFile);
    if (word && word->empty()) {
        return std::string(kelto::external::kSpamActionSave);
    }
    return word;
}

bool mailbox_filter_off(std::string_view domain, std::string_view local)
{
    return setting_read(domain, local, kMailboxFilterFile) == std::optional<std::string>(kMailboxFilterOff);
}

}  // namespace kcp_standins
