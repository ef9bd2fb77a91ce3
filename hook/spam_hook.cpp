#include "spam_hook.h"

#include "audit.h"
#include "files.h"
#include "hook_paths.h"
#include "signals.h"
#include "spam_folder.h"
#include "kelto/external.h"
#include "kelto/log.h"
#include "kelto/spawn.h"
#include "kelto/unique_fd.h"

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

namespace chain = kelto::external;

constexpr int kFailure = chain::kChainExitFailure;

// spamc's output pipe: 1 MiB, the largest an unprivileged process may ask
// for by default (fs.pipe-max-size), so spamc writes ahead while we move
// whole pipefuls into the spool file.
constexpr std::size_t kSpamcPipeCapacity = std::size_t{1} << 20;

// The verdict for the chain: exactly four bytes on the unbuffered stderr,
// nothing after them.
int tell_chain(std::string_view verdict, int status)
{
    (void)fwrite(verdict.data(), 1, verdict.size(), stderr);  // nothing left to do if the chain is gone
    return status;
}

// The spool file of one run: spamc's output. Removed on every path that
// leaves the run, so no spool file outlives a run that ends normally or
// through a reported failure.
class SpoolFile {
public:
    SpoolFile() = default;
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;
    ~SpoolFile() { remove(); }

    // mkstemp in the spool directory; false (errno set) on failure.
    bool create()
    {
        int len = snprintf(path_, sizeof path_, hook::kSpamcSpoolTemplate, hook::kSpoolDir);
        if (len < 0 || static_cast<unsigned>(len) >= sizeof path_) {
            errno = ENAMETOOLONG;
            return false;
        }
        fd_.reset(mkostemp(path_, O_CLOEXEC));
        created_ = fd_.valid();
        return created_;
    }

    const char *path() const { return path_; }
    int fd() const { return fd_.get(); }
    void close_fd() { fd_.reset(); }

    // A write into the file failed (errno of that write): it does not hold
    // all that spamc wrote and must not be passed on.
    void mark_incomplete(int error) { write_error_ = error; }
    std::optional<int> write_error() const { return write_error_; }

    void remove()
    {
        fd_.reset();
        if (created_) {
            (void)unlink(path_);  // best effort: the run's outcome is already decided
            created_ = false;
        }
    }

private:
    char path_[hook::kPathBufferSize] = {};
    kelto::UniqueFd fd_;
    bool created_ = false;
    std::optional<int> write_error_;
};

// Reads what is left in the pipe, so that spamc runs to its end as usual.
void drain(int fd)
{
    char discarded[4096];
    while (read(fd, discarded, sizeof discarded) > 0) {
    }
}

// spamc's output reaches the spool file through a pipe and our own checked
// moves: spamc ends with its verdict even when its writes fail (a full
// spool filesystem), so only we can tell that the spool file lacks part of
// the message. A failed move marks the spool file incomplete; the rest of
// spamc's output is then read and dropped.
void spool_spamc_output(const kelto::UniqueFd &from_spamc, SpoolFile &spool)
{
    if (!stream_fd(from_spamc.get(), spool.fd())) {
        spool.mark_incomplete(errno);
        drain(from_spamc.get());
    }
    spool.close_fd();
}

// One element of an argument vector: posix_spawn takes char *const[] and
// changes nothing in it.
char *arg(const char *text)
{
    return const_cast<char *>(text);
}

// spamc's verdict from how it ended: 0 clean, 1 spam, or -1 after logging.
int spamc_verdict(const kelto::ChildEnd &end)
{
    if (!end.exited()) {
        // Killed, stopped (then killed by the wait), or the wait failed:
        // the wait's errno, 0 ("Success") when the wait itself went well.
        kelto_log(LOG_ERR, "LOG unable to get child status: %s", strerror(end.error));
        return -1;
    }
    if (end.code > 1) {
        kelto_log(LOG_ERR, "Spamc execution failed with status code: %i", end.code);
        return -1;
    }
    return end.code;
}

// Runs spamc with the message on our stdin and its output into the spool
// file. Returns spamc's exit code (0 clean, 1 spam), or -1 after logging.
// A spamc that cannot be started (no process left under the server's
// limit, no memory, a program that cannot be run) is a failure of the run,
// never of the message.
int run_spamc(SpoolFile &spool, const char *recipient)
{
    char *const argv[] = {arg(hook::kSpamcPath), arg("-s"), arg(hook::kSpamcSizeLimit), arg("-u"), arg(recipient),
                          arg("-U"), arg(hook::kSpamdSocket), arg("-E"), nullptr};
    kelto::SpawnPlan plan;
    plan.path = hook::kSpamcPath;
    plan.argv = argv;
    plan.slots = {kelto::ChildSlot::inherit(), kelto::ChildSlot::pipe_out(), kelto::ChildSlot::inherit()};
    plan.pipe_capacity = kSpamcPipeCapacity;
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        kelto_log(LOG_ERR, "LOG unable to get child pid: %s", strerror(started.error));
        return -1;
    }
    kelto::Child &spamc = *started.child;
    spool_spamc_output(spamc.pipe(1), spool);
    spamc.pipe(1).reset();
    return spamc_verdict(spamc.wait());
}

// Spam under an action other than "save": drop it, or file the message as
// it came on stdin into the mailbox's Spam folder.
int handle_spam(int argc, char **argv, HookAudit &audit)
{
    const char *action = argv[chain::kChainActionArgument];
    if (std::strcmp(action, chain::kSpamActionDelete) == 0) {
        audit.action = "dropped";
        return tell_chain(chain::kVerdictStop, chain::kChainExitStop);
    }

    if (argc <= chain::kChainMailnameArgument || argv[chain::kChainMailnameArgument] == nullptr) {
        kelto_log(LOG_ERR, "LOG no mail name (argument 3) to find the Spam folder for action: %s", action);
        return kFailure;
    }
    char folder[hook::kPathBufferSize];
    if (spam_folder_path(folder, sizeof folder, argv[chain::kChainMailnameArgument]) != 0) {
        kelto_log(LOG_ERR, "Unable to get mailbox path for: %s", argv[chain::kChainMailnameArgument]);
        return kFailure;
    }
    if (!spam_folder_inside_mailbox(folder)) {
        return kFailure;
    }
    if (lseek(STDIN_FILENO, 0, SEEK_SET) == -1) {
        kelto_log(LOG_ERR, "Unable to rewind input stream: %s", strerror(errno));
        return kFailure;
    }
    if (deliver_to_spam_folder(STDIN_FILENO, folder) != 0) {
        kelto_log(LOG_ERR, "Unable to delivery message into Spam folder");
        return kFailure;
    }
    audit.action = "filed";
    return tell_chain(chain::kVerdictStop, chain::kChainExitStop);
}

long long monotonic_ms()
{
    struct timespec now {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for CLOCK_MONOTONIC
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// run_spamc, with the verdict and spamc's running time for the audit line.
int timed_spamc(SpoolFile &spool, const char *recipient, HookAudit &audit)
{
    const long long started = monotonic_ms();
    const int verdict = run_spamc(spool, recipient);
    audit.spamc_ms = monotonic_ms() - started;
    audit.verdict = verdict == 0 ? "clean" : verdict == 1 ? "spam" : "failed";
    return verdict;
}

// Everything after the recipient is known: spamc, then the verdict for the
// chain. Fills in what the audit line says about this message.
int filter_message(int argc, char **argv, SpoolFile &spool, const char *recipient, HookAudit &audit)
{
    const int verdict = timed_spamc(spool, recipient, audit);
    if (verdict < 0) {
        return kFailure;
    }

    struct stat st {};
    if (stat(spool.path(), &st) != 0) {
        kelto_log(LOG_ERR, "LOG unable to read tmp file: %s", strerror(errno));
        return kFailure;
    }

    const bool spam = verdict == 1;
    if (spam && (argc <= chain::kChainActionArgument || argv[chain::kChainActionArgument] == nullptr)) {
        kelto_log(LOG_ERR, "LOG no action word (argument 1) for a spam message");
        return kFailure;
    }
    if (spam && std::strcmp(argv[chain::kChainActionArgument], chain::kSpamActionSave) != 0) {
        spool.remove();  // spamc's output is not used
        return handle_spam(argc, argv, audit);
    }

    if (const std::optional<int> error = spool.write_error()) {
        kelto_log(LOG_ERR, "LOG unable to write tmp file: %s", strerror(*error));
        return kFailure;
    }
    if (!stream_file_to_fd(spool.path(), STDOUT_FILENO)) {
        kelto_log(LOG_ERR, "LOG unable to pass message to output: %s", strerror(errno));
        return kFailure;
    }
    spool.remove();
    audit.action = "passed";
    return tell_chain(chain::kVerdictPass, chain::kChainExitPass);
}

}  // namespace

int spam_hook_main(int argc, char **argv)
{
    log_init(nullptr, LOG_INFO, LOG_MAIL, LOG_PID | LOG_CONS, hook::kSyslogIdent);

    // A reader of our output that goes away must make the write fail, not
    // end the process half-way.
    if (!ignore_signal(SIGPIPE) || !ignore_signal(SIGINT)) {
        kelto_log(LOG_ERR, "LOG System error: %s", strerror(errno));
        return kFailure;
    }

    SpoolFile spool;
    if (!spool.create()) {
        kelto_log(LOG_ERR, "LOG unable to create temporary file: %s", strerror(errno));
        return kFailure;
    }

    // Without a recipient spamc would get a command line ending after "-u".
    const char *recipient = std::getenv(chain::kDeliveredToVariable);
    if (recipient == nullptr || recipient[0] == '\0') {
        kelto_log(LOG_ERR, "LOG recipient unknown: %s is not set or empty", chain::kDeliveredToVariable);
        return kFailure;
    }

    // Taken before spamc reads the message; a pipe has no size to take.
    HookAudit audit;
    audit.recipient = recipient;
    audit.size = regular_file_size(STDIN_FILENO);
    const int status = filter_message(argc, argv, spool, recipient, audit);
    // Last, after any failure message of the run: exactly one line per
    // message that got this far.
    write_audit_line(audit);
    return status;
}
