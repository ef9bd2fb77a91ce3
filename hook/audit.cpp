/*
 * Builds the hook's one-line audit record. regular_file_size supplies the optional message size,
 * and audit_text joins the fields in a fixed order, making the recipient's bytes printable and
 * writing absent numbers as "unknown". write_audit_line then hands the text to the log.
 */
#include "audit.h"

#include "kelto/log.h"

#include <sys/stat.h>

std::optional<off_t> regular_file_size(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return st.st_size;
}

namespace {

std::string printable_field(const std::string &value)
{
    std::string out = value;
    for (char &c : out) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, every control byte and DEL become '?', so a recipient of "a b\n" prints as
        // "a?b?".
        if (byte <= ' ' || byte == 0x7f) {
            c = '?';
        }
    }
    return out;
}

template <typename Number>
std::string number_or_unknown(const std::optional<Number> &value)
{
    return value ? std::to_string(*value) : std::string("unknown");
}

}  // namespace

std::string audit_text(const HookAudit &audit)
{
    return "recipient=" + printable_field(audit.recipient) + " verdict=" + audit.verdict +
           " action=" + audit.action + " size=" + number_or_unknown(audit.size) +
           " spamc_ms=" + number_or_unknown(audit.spamc_ms);
}

void write_audit_line(const HookAudit &audit)
{
    kelto_log(LOG_INFO, "%s", audit_text(audit).c_str());
}
