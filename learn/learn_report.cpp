/*
 * Prints, for each mailbox of a walk, its Bayes store's counts, whether they reach its minimums
 * and how much spam-learn taught it. report_stores opens the mail names root and hands each domain
 * to one StoreReporter. The reporter opens the domain directory, then each mailbox directory and
 * its SpamAssassin directory below it, and reads the store, the user's minimums and the memory. It
 * prints one line per mailbox that could be read. The reporter reads the site minimums once and
 * keeps one store reader and its counters across all domains; finish() must come last, because it
 * reads those counters.
 */
#include "learn_report.h"

#include "bayes_settings.h"
#include "bayes_store.h"
#include "learn_memory.h"
#include "learn_paths.h"
#include "maildir_dirs.h"
#include "kelto/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>

namespace {

// What the report says of one mailbox.
struct StoreReport {
    // Built as local@domain from the database's spelling: printable_name shows it in text lines,
    // json_string in JSON.
    std::string address;
    std::optional<BayesCounts> counts;  // nullopt: no store
    bool ready = false;
    unsigned long long taught_spam = 0;
    unsigned long long taught_ham = 0;
};

// address as a JSON string: the database's names are checked to be path
// components, not to be free of quotes or control characters.
std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            (void)snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The member pointer lets one helper serve nspam, nham and ntokens; a mailbox without a store gets
// the JSON literal null for each.
std::string json_count(const std::optional<BayesCounts> &counts, long long BayesCounts::*field)
{
    return counts ? std::to_string((*counts).*field) : "null";
}

void print_report(const StoreReport &report, const BayesMinimums &minimums, bool json)
{
    // The report on standard output is what was asked for; a failed write
    // shows as a short report.
    if (json) {
        (void)printf("{\"mailbox\":%s,\"nspam\":%s,\"nham\":%s,\"ntokens\":%s,\"ready\":%s,\"taught_spam\":%llu,"
                     "\"taught_ham\":%llu}\n",
                     json_string(report.address).c_str(), json_count(report.counts, &BayesCounts::nspam).c_str(),
                     json_count(report.counts, &BayesCounts::nham).c_str(),
                     json_count(report.counts, &BayesCounts::ntokens).c_str(), report.ready ? "true" : "false",
                     report.taught_spam, report.taught_ham);
        return;
    }
    // Stays as it is when no store was read, so ready stays false and the minimums go unused.
    std::string store = "no Bayes store";
    if (report.counts) {
        store = "spam " + std::to_string(report.counts->nspam) + ", ham " + std::to_string(report.counts->nham) +
                ", tokens " + std::to_string(report.counts->ntokens) + "; " +
                (report.ready ? std::string("used")
                              : "not used yet (needs " + std::to_string(minimums.spam) + " spam, " +
                                    std::to_string(minimums.ham) + " ham)");
    }
    (void)printf("%s: %s; taught spam %llu, ham %llu\n", printable_name(report.address).c_str(), store.c_str(),
                 report.taught_spam, report.taught_ham);
}

// The site's minimums; what kept a file of the site settings from being
// read is said, and the defaults stand for it.
BayesMinimums site_minimums()
{
    // Each problem is logged as a warning and the report goes on with the minimums it got.
    const BayesMinimumsRead site = site_bayes_minimums();
    for (const std::string &problem : site.problems) {
        kelto_log(LOG_WARNING, "%s", problem.c_str());
    }
    return site.minimums;
}

class StoreReporter {
public:
    // The site minimums are read here once for the whole report, not once per mailbox.
    StoreReporter(const LearnOptions &options, std::string mailnames)
        : options_(options), mailnames_(std::move(mailnames)), site_(site_minimums())
    {
    }

    // Reports the mailboxes of domain below the mail names directory root.
    void report_domain(int root, const DomainWalk &domain);
    bool finish() const;

private:
    void report_mailbox(int domain_dir, const std::string &domain, const std::string &local);
    void fail() { ++failures_; }

    const LearnOptions &options_;
    const std::string mailnames_;
    const BayesMinimums site_;
    BayesStoreReader stores_;
    unsigned mailboxes_ = 0;  // reported
    unsigned with_store_ = 0;
    unsigned ready_ = 0;
    unsigned failures_ = 0;
};

void StoreReporter::report_domain(int root, const DomainWalk &domain)
{
    // A refused or failed domain directory counts one failure, and none of its mailboxes is
    // printed or counted.
    const OpenedDir dir = open_dir_below(root, domain.name.c_str());
    if (dir.state == OpenedDir::State::refused || dir.state == OpenedDir::State::failed) {
        kelto_log(LOG_ERR, "%s/%s: %s", mailnames_.c_str(), domain.name.c_str(),
                  dir.state == OpenedDir::State::refused ? "a link or no directory; not read" : strerror(dir.error));
        fail();
        return;
    }
    for (const std::string &local : domain.locals) {
        // An absent domain directory passes -1, so each of its mailboxes is printed as having no
        // store.
        report_mailbox(dir.opened() ? dir.fd.get() : -1, domain.name, local);  // no directory: no stores
    }
}

void StoreReporter::report_mailbox(int domain_dir, const std::string &domain, const std::string &local)
{
    StoreReport report{local + "@" + domain, std::nullopt, false, 0, 0};
    const std::string path = mailnames_ + "/" + domain + "/" + local;
    const std::string store_path = path + "/" + learn::kSpamAssassinDirName;
    OpenedDir mailbox;
    OpenedDir store;
    // Without a domain directory nothing is opened below it, and the mailbox is printed with no
    // store.
    if (domain_dir >= 0) {
        mailbox = open_dir_below(domain_dir, local.c_str());
        if (mailbox.opened()) {
            store = open_dir_below(mailbox.fd.get(), learn::kSpamAssassinDirName);
        }
    }
    // The mailbox directory is checked before its store directory, and the first one refused or
    // failed ends this mailbox with one failure; an absent one passes.
    for (const auto &[opened, where] : {std::pair{&mailbox, &path}, std::pair{&store, &store_path}}) {
        if (opened->state == OpenedDir::State::refused || opened->state == OpenedDir::State::failed) {
            kelto_log(LOG_ERR, "%s: %s", where->c_str(),
                      opened->state == OpenedDir::State::refused ? "a link or no directory; not read"
                                                                 : strerror(opened->error));
            fail();
            return;
        }
    }
    // The site minimums stand unless a store was read and the user's own minimums replace them.
    BayesMinimums minimums = site_;
    if (store.opened()) {
        const BayesStoreRead read = stores_.read(store.fd.get());
        if (read.state == BayesStoreRead::State::unusable || read.state == BayesStoreRead::State::failed) {
            kelto_log(LOG_ERR, "%s/%s %s", store_path.c_str(), kBayesStoreName, read.problem.c_str());
            fail();
            return;
        }
        // Only a read store fills the counts; other states leave the line at "no Bayes store", but
        // the memory below is still read.
        if (read.state == BayesStoreRead::State::read) {
            report.counts = read.counts;
            const BayesMinimumsRead user = user_bayes_minimums(store.fd.get(), site_);
            for (const std::string &problem : user.problems) {
                kelto_log(LOG_WARNING, "%s", problem.c_str());  // the site's minimums stand for them
            }
            minimums = user.minimums;
            // With 3 spam and 2 ham against minimums of 200 and 200, ready stays false and the
            // line says what is needed.
            report.ready = bayes_ready(read.counts, minimums);
        }
        std::optional<MemoryFile> file = memory_open(store.fd.get());
        std::optional<LearnMemory> memory = file ? memory_read(*file) : std::nullopt;
        // A memory that cannot be opened or read ends this mailbox with a failure, even though its
        // store counts were read.
        if (!memory) {
            kelto_log(LOG_ERR, "Unable to read %s/%s: %s", store_path.c_str(), learn::kMemoryFileName,
                      memory_problem(errno).c_str());
            fail();
            return;
        }
        report.taught_spam = memory->taught_spam;
        report.taught_ham = memory->taught_ham;
    }
    // Counters grow only for printed mailboxes, so a failed mailbox adds to failures_ alone.
    ++mailboxes_;
    with_store_ += report.counts ? 1 : 0;
    ready_ += report.ready ? 1 : 0;
    print_report(report, minimums, options_.json);
}

bool StoreReporter::finish() const
{
    if (options_.verbose) {
        (void)fprintf(stderr, "summary: mailboxes %u, with a Bayes store %u, used by SpamAssassin %u, failures %u\n",
                      mailboxes_, with_store_, ready_, failures_);
    }
    // False if any domain or mailbox failed, even when every other mailbox was printed.
    return failures_ == 0;
}

}  // namespace

bool report_stores(const std::vector<DomainWalk> &walk, const LearnOptions &options, const std::string &mailnames)
{
    StoreReporter reporter(options, mailnames);
    // The administrator's configured root may be a link; below it nothing is followed.
    const kelto::UniqueFd root(open(mailnames.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Without the root nothing is reported, and the verbose summary is not printed either.
    if (!root.valid()) {
        kelto_log(LOG_ERR, "Unable to open %s: %s", mailnames.c_str(), strerror(errno));
        return false;
    }
    for (const DomainWalk &domain : walk) {
        reporter.report_domain(root.get(), domain);
    }
    return reporter.finish();
}
