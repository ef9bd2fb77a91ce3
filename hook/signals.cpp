/*
 * Sets signal dispositions through sigaction with an empty mask and no flags. A failure is logged,
 * and errno is kept for the caller's own report.
 */
#include "signals.h"

#include "kelto/log.h"

#include <cerrno>
#include <csignal>
#include <cstring>

int set_signal_handler(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(signal, &action, nullptr) != 0) {
        // Saved before logging, which may change errno.
        int saved = errno;
        kelto_log(LOG_ERR, "set signal(%d) handler failed - %s", signal, strerror(saved));
        errno = saved;  // the caller reports errno once more
        return 0;
    }
    return 1;
}

int ignore_signal(int signal)
{
    return set_signal_handler(signal, SIG_IGN);
}
