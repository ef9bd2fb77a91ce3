#include "spam_learn.h"

#include "learn_options.h"
#include "learn_paths.h"
#include "learn_report.h"
#include "learn_run.h"
#include "learn_walk.h"
#include "mailbox_learn.h"
#include "maildir_dirs.h"
#include "kelto/conf.h"
#include "kelto/db.h"
#include "kelto/error.h"
#include "kelto/file_lock.h"
#include "kelto/fixed_paths.h"
#include "kelto/log.h"
#include "kelto/mail_scope.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <optional>
#include <string>
#include <time.h>
#include <utility>
#include <vector>

namespace {

constexpr int kFailure = 255;

// Two runs at once would teach the same messages and write the same
// memories: the second waits, but only a little. A run from cron or the
// timer that found the last one still going would otherwise queue up
// behind it, and the next behind both; the run that holds the lock does
// their work anyway.
constexpr unsigned kRunLockWaitSeconds = 10;
constexpr long kRunLockPollNanoseconds = 100'000'000;

file_lock_handle lock_the_run()
{
    for (unsigned polls = 0;; ++polls) {
        file_lock_handle lock = lock_try_exclusive(kelto::kSpamLearnPath, 1);
        if (lock_is_held(lock)) {
            return lock;
        }
        if (!lock || !lock_is_busy(lock)) {
            kelto_log(LOG_ERR, "Unable to lock %s against another run: %s",
                      lock ? lock->path.c_str() : kelto::kSpamLearnPath, strerror(errno));
            return nullptr;
        }
        if (polls * kRunLockPollNanoseconds >= kRunLockWaitSeconds * 1'000'000'000L) {
            kelto_log(LOG_ERR, "Another spam-learn run still holds %s after %u seconds; this run ends",
                      lock->path.c_str(), kRunLockWaitSeconds);
            return nullptr;
        }
        const struct timespec pause {0, kRunLockPollNanoseconds};
        (void)nanosleep(&pause, nullptr);  // woken early by a signal: the next try comes sooner
    }
}

// The clock the kernel stamps files with: a change made after this moment
// never carries an earlier second.
time_t run_start()
{
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME_COARSE, &now);  // cannot fail for this clock
    return now.tv_sec;
}

void learn_domain(int mailnames, const DomainWalk &domain, LearnRun &run)
{
    const LearnTally before = run.tally;
    OpenedDir dir = open_dir_below(mailnames, domain.name.c_str());
    if (dir.opened()) {
        for (const std::string &local : domain.locals) {
            if (run.stopped) {
                return;
            }
            learn_mailbox(dir.fd.get(), domain.name, local, run);
        }
    } else if (dir.state == OpenedDir::State::absent) {
        run.tally.without_maildir += static_cast<unsigned>(domain.locals.size());
    } else {
        kelto_log(LOG_ERR, "%s/%s: %s", run.mailnames.c_str(), domain.name.c_str(),
                  dir.state == OpenedDir::State::refused ? "a link or no directory; not read" : strerror(dir.error));
        ++run.tally.failures;
    }
    if (run.options.verbose && !run.stopped) {
        print_domain_progress(stderr, domain.name.c_str(), before, run.tally);
    }
}

}  // namespace

int spam_learn_main(int argc, char **argv)
{
    // Errors go to syslog and, copied, to standard error; so do the support
    // library's reports (a database that cannot be reached): standard
    // output carries --dry-run's lines alone.
    log_init(nullptr, LOG_ERR, LOG_MAIL, LOG_PERROR, learn::kSyslogIdent);
    set_error_text_on_stdout(false);

    const std::optional<LearnOptions> options = parse_learn_options(argc, argv);
    if (!options) {
        return kFailure;
    }
    if (options->help) {
        print_learn_help(argv[0]);
        return 0;
    }
    if (options->report) {
        // A report changes nothing: it takes no lock, so it neither waits
        // for a long run nor holds one up, and reads what the last run left.
        const std::optional<std::vector<DomainWalk>> walk = read_walk(options->scope);
        return walk && report_stores(*walk, *options, conf_get(KELTO_MAILNAMES_D)) ? 0 : kFailure;
    }
    file_lock_handle lock = lock_the_run();
    if (!lock) {
        return kFailure;
    }
    const std::unique_ptr<LearnActions> actions =
        options->dry_run ? make_printing_actions(stdout) : make_applying_actions();
    LearnRun run{*options, *actions, run_start(), conf_get(KELTO_MAILNAMES_D), {}};

    // Every name of the scope is checked before anything is read.
    const std::optional<std::vector<DomainWalk>> walk = read_walk(options->scope);
    if (!walk) {
        return kFailure;
    }
    // The administrator's configured root may be a link; below it nothing is followed.
    kelto::UniqueFd mailnames(open(run.mailnames.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!mailnames.valid()) {
        kelto_log(LOG_ERR, "Unable to open %s: %s", run.mailnames.c_str(), strerror(errno));
        return kFailure;
    }
    for (const DomainWalk &domain : *walk) {
        if (run.stopped) {
            break;
        }
        learn_domain(mailnames.get(), domain, run);
    }
    if (options->verbose) {
        print_learn_summary(stderr, run.tally);
    }
    // The summary goes to syslog alone: a run from cron that has nothing to
    // complain about writes nothing on its standard error.
    log_init(nullptr, LOG_INFO, LOG_MAIL, 0, learn::kSyslogIdent);
    log_learn_summary(run.tally, options->dry_run);
    (void)lock_release(std::move(lock));  // closing can only fail after the lock is gone
    return run.tally.failures == 0 ? 0 : kFailure;
}
