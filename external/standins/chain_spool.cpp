/*
 * Keeps a message in an unnamed spool file so it can be read more than once. chain_spool_stdin
 * makes a spool file, copies all of standard input into it and rewinds it, so the caller gets a
 * descriptor positioned at byte 0.
 */
#include "chain.h"

#include "kelto/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kcp_standins {

kelto::UniqueFd chain_spool_file()
{
    // O_TMPFILE gives a file with no name in kChainSpoolDir that disappears when its last
    // descriptor closes; callers must check valid().
    kelto::UniqueFd file(open(kChainSpoolDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file.valid()) {
        kelto_log(LOG_ERR, "Unable to create a temporary file in %s: %s", kChainSpoolDir, strerror(errno));
    }
    return file;
}

bool chain_rewind(int fd)
{
    // lseek returns the new offset, so any result other than 0, including -1, counts as failure.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        kelto_log(LOG_ERR, "Unable to rewind the message: %s", strerror(errno));
        return false;
    }
    return true;
}

kelto::UniqueFd chain_spool_stdin()
{
    kelto::UniqueFd file = chain_spool_file();
    if (!file.valid()) {
        return file;
    }
    if (!chain_copy(STDIN_FILENO, file.get(), std::nullopt)) {
        kelto_log(LOG_ERR, "Unable to save the message from standard input");
        return kelto::UniqueFd();
    }
    // The copy leaves the offset at the end, so without this rewind readers would see no data.
    if (!chain_rewind(file.get())) {
        return kelto::UniqueFd();
    }
    return file;
}

}  // namespace kcp_standins
