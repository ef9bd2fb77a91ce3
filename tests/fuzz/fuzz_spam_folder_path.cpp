// spam_folder_path on any mail name and buffer size: either refused, or a
// path of exactly five components below the mailnames tree whose domain and
// local part are the mail name's and can only name one directory each
// (never empty, ".", ".." or holding "/"). The buffer is exactly as large as
// given, so any write past its end shows.
//
// Input: two size bytes (high, low), then the mail name.
#include "fuzz_input.h"
#include "fuzz_quiet_log.h"
#include "spam_folder.h"

#include <cstring>
#include <memory>
#include <vector>

using kcpfuzz::require;

namespace {

constexpr std::string_view kMailnamesRoot = "/var/qmail/mailnames/";
constexpr std::string_view kFolderTail = "/Maildir/.Spam";
// Large enough for the longest path a mail name can give (two components of
// 255 bytes), so that sizes on both sides of every path's length come up.
constexpr unsigned kMaxBufferSize = 1024;

std::vector<std::string_view> split_at_slashes(std::string_view path)
{
    std::vector<std::string_view> parts;
    for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos;) {
        parts.push_back(path.substr(0, slash));
        path.remove_prefix(slash + 1);
    }
    parts.push_back(path);
    return parts;
}

bool one_directory(std::string_view part)
{
    return !part.empty() && part != "." && part != ".." && part.size() <= 255 &&
           part.find('/') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kcpfuzz::quiet_log();
    kcpfuzz::Input input(data, size);
    const unsigned high = input.byte();
    const unsigned buffer_size = (high << 8 | input.byte()) % (kMaxBufferSize + 1);
    const std::string mailname = input.c_string();

    auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    const int result = spam_folder_path(buffer.get(), buffer_size, mailname.c_str());

    const std::size_t at = mailname.find('@');
    const std::string_view local = std::string_view(mailname).substr(0, at);
    const std::string_view domain = at == std::string::npos ? "" : std::string_view(mailname).substr(at + 1);
    const std::size_t length = kMailnamesRoot.size() + domain.size() + 1 + local.size() + kFolderTail.size();
    const bool acceptable = at != std::string::npos && one_directory(local) && one_directory(domain);
    require((result == 0) == (acceptable && length < buffer_size));
    if (result != 0) {
        require(result == -1);
        return 0;
    }

    const std::string_view path(buffer.get(), std::strlen(buffer.get()));
    require(path.size() == length);
    const std::vector<std::string_view> parts = split_at_slashes(path);
    const std::vector<std::string_view> expected = {"", "var", "qmail", "mailnames", domain, local, "Maildir", ".Spam"};
    require(parts == expected);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        require(one_directory(parts[i]));
    }
    return 0;
}
