#include "spam_restore.h"

#include "mail_config.h"
#include "prune.h"
#include "restore_run.h"
#include "spam_handler.h"
#include "spam_handler_index.h"
#include "spam_lists.h"
#include "kelto/db.h"
#include "kelto/error.h"
#include "kelto/external.h"
#include "kelto/file_lock.h"
#include "kelto/fixed_paths.h"
#include "kelto/handlers.h"
#include "kelto/log.h"
#include "kelto/mail_scope.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ext = kelto::external;

namespace {

constexpr int kFailure = 255;

struct Options {
    bool restart_service = true;
    bool help = false;
    bool dry_run = false;
    bool prune = false;
    bool verbose = false;
    kelto::MailScope scope;
};

// --help wins over everything else on the command line; unknown options
// (getopt_long has printed its diagnostic) and other arguments are ignored.
// The words after --help are still read, for --verbose, but no longer
// complained about.
Options parse_options(int argc, char **argv)
{
    enum : int { kNoRestart = 256, kDryRun, kPrune, kVerbose, kDomain, kMailbox };
    static const struct option long_options[] = {
        {"no-restart-service", no_argument, nullptr, kNoRestart},
        {"help", no_argument, nullptr, 'h'},
        {"dry-run", no_argument, nullptr, kDryRun},
        {"prune", no_argument, nullptr, kPrune},
        {"verbose", no_argument, nullptr, kVerbose},
        {"domain", required_argument, nullptr, kDomain},
        {"mailbox", required_argument, nullptr, kMailbox},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    int c;
    while ((c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            options.help = true;
            opterr = 0;
            break;
        case kNoRestart:
            options.restart_service = false;
            break;
        case kDryRun:
            options.dry_run = true;
            break;
        case kPrune:
            options.prune = true;
            break;
        case kVerbose:
            options.verbose = true;
            break;
        case kDomain:
            options.scope.domains.emplace_back(optarg);
            break;
        case kMailbox:
            options.scope.mailboxes.emplace_back(optarg);
            break;
        default:
            break;
        }
    }
    return options;
}

// The usage line alone is what the panel's scripts know; --verbose adds the
// documentation of every option.
void print_help(const char *program, bool verbose)
{
    printf("Usage: %s [--no-restart-service]\n\n", program);
    if (!verbose) {
        return;
    }
    printf("Rebuilds the spam-filter settings, the .qmail files' filter lines, the spam\n"
           "handlers of every mailbox and alias and the black/white lists from the\n"
           "panel database.\n"
           "\n"
           "Options:\n"
           "  --no-restart-service  do not restart the spam-filter service at the end\n"
           "  --dry-run             read everything and print every change instead of making\n"
           "                        it: each sievectl command line, and as \"# \" lines each\n"
           "                        handler to create, activate, deactivate or remove and\n"
           "                        each .qmail line to remove; nothing is changed\n"
           "  --prune               after both passes succeeded, also remove the spam\n"
           "                        handlers whose recipient is no longer a mailbox or alias\n"
           "                        of a mail domain (other templates are never touched)\n"
           "  --domain NAME         restore only the mailboxes and aliases of mail domain\n"
           "                        NAME: their settings, list entries, .qmail files and\n"
           "                        handlers (repeatable); the server-wide settings and the\n"
           "                        restart run as in a full run\n"
           "  --mailbox ADDRESS     restore only mailbox ADDRESS (local@domain) and its\n"
           "                        aliases (repeatable; combines with --domain)\n"
           "                        Names match exactly, ignoring letter case; a name that\n"
           "                        is no mail domain or mailbox of the panel database\n"
           "                        refuses the whole run before anything is changed.\n"
           "                        With a scope, --prune removes only handlers of the\n"
           "                        named domains and mailboxes.\n"
           "  --verbose             a progress line per domain and a final summary on\n"
           "                        standard error; with --help, this text\n"
           "  -h, --help            print the usage line and exit\n"
           "\n"
           "Exit status: 0 restored, 255 a pass failed or the database cannot be reached,\n"
           "1 the panel does not record the spam filter's package.\n");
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
        print_help(argv[0], options.verbose);
        return 0;
    }

    if (options.dry_run) {
        // Standard output carries the plan alone, so that it can be piped
        // and compared; the support library's reports go to standard error
        // only, next to the log messages and the --verbose lines.
        set_error_text_on_stdout(false);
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

    // Every name of the scope is checked before anything is changed.
    std::optional<std::vector<kelto::MailDomainRow>> domains = kelto::mail_scope_domains(conn.get(), options.scope);
    if (!domains) {
        return kFailure;
    }

    std::unique_ptr<RestoreActions> actions = options.dry_run ? make_printing_actions(stdout) : make_applying_actions();
    if (!options.dry_run) {
        // What a killed run (or any killed creator) left half-made would
        // otherwise stay in the store for good, next to the handler made
        // in its place. Failures are logged; the restore goes on.
        (void)handlers_discard_unfinished(spam_handler::kTemplate);
        // A run killed inside a domain left changes the chain was never
        // told of; they are handed on before anything else.
        (void)handler_store_sync_pending();
    }
    SpamHandlerIndex index;
    index.build();
    RestoreRun run{*actions, index, options.scope, options.verbose ? stderr : nullptr};
    if (restore_spam_mail_config(conn.get(), *domains, run) != 0) {
        kelto_log(LOG_ERR, "Unable to restore mail configuration for spamassassin\n");
        return kFailure;
    }
    if (restore_spam_lists(conn.get(), run) != 0) {
        kelto_log(LOG_ERR, "Unable to restore black/white lists for spamassassin\n");
        return kFailure;
    }
    conn.reset();

    if (options.prune) {
        prune_spam_handlers(run);
    }
    if (options.restart_service) {
        // A failing restart is reported by the runner; the restore is done.
        const std::string program = sievectl_path();
        const char *const restart[] = {program.c_str(), ext::kSievectlRestart, nullptr};
        (void)actions->sievectl(restart);
    }
    if (options.verbose) {
        print_summary(stderr, run.tally);
    }
    (void)lock_release(std::move(lock));  // closing can only fail after the lock is gone
    return 0;
}
