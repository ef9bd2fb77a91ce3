#include "spam_restore.h"

#include "mail_config.h"
#include "spam_handler_index.h"
#include "spam_lists.h"
#include "kelto/db.h"
#include "kelto/exec_runners.h"
#include "kelto/external.h"
#include "kelto/file_lock.h"
#include "kelto/install_paths.h"
#include "kelto/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <utility>

namespace ext = kelto::external;

namespace {

constexpr int kFailure = 255;

struct Options {
    bool restart_service = true;
    bool help = false;
};

// --help wins over everything else on the command line; unknown options
// (getopt_long has printed its diagnostic) and other arguments are ignored.
Options parse_options(int argc, char **argv)
{
    static const struct option long_options[] = {
        {"no-restart-service", no_argument, nullptr, 'n'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    int c;
    while ((c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        if (c == 'h') {
            options.help = true;
            return options;
        }
        if (c == 'n') {
            options.restart_service = false;
        }
    }
    return options;
}

// Two restores at once would interleave their handler lookups and
// creations and register some mailboxes twice: the second waits.
file_lock_handle lock_the_run()
{
    file_lock_handle lock = lock_exclusive(kelto::kSpamRestorePath, 1);
    if (!lock_is_held(lock)) {
        kelto_log(LOG_ERR, "Unable to lock %s against another run: %s",
                  lock ? lock->path.c_str() : kelto::kSpamRestorePath, strerror(errno));
        return nullptr;
    }
    return lock;
}

}  // namespace

int spam_restore_main(int argc, char **argv)
{
    log_init(nullptr, LOG_ERR, LOG_AUTH, LOG_PERROR, argv[0]);

    const Options options = parse_options(argc, argv);
    if (options.help) {
        printf("Usage: %s [--no-restart-service]\n\n", argv[0]);
        return 0;
    }

    file_lock_handle lock = lock_the_run();
    if (!lock) {
        return kFailure;
    }

    kelto::DbConnection conn = db_connect_or_report();
    if (!conn) {
        kelto_log(LOG_ERR, "Unable to connect to the mysql database\n");
        return kFailure;
    }

    SpamHandlerIndex index;
    index.build();
    if (restore_spam_mail_config(conn.get(), index) != 0) {
        kelto_log(LOG_ERR, "Unable to restore mail configuration for spamassassin\n");
        return kFailure;
    }
    if (restore_spam_lists(conn.get()) != 0) {
        kelto_log(LOG_ERR, "Unable to restore black/white lists for spamassassin\n");
        return kFailure;
    }
    conn.reset();

    if (options.restart_service) {
        // A failing restart is reported by the runner; the restore is done.
        (void)run_admin_utility(ext::kSievectlName, ext::kSievectlRestart, static_cast<const char *>(nullptr));
    }
    (void)lock_release(std::move(lock));  // closing can only fail after the lock is gone
    return 0;
}
