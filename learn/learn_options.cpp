/*
 * Parses spam-learn's command line with getopt_long into LearnOptions, then checks what
 * getopt_long cannot: leftover words, the ham folder's name and which options go together. Every
 * problem is reported on standard error before a single usage text, so one run can name several;
 * with --help none of these checks run. print_learn_help writes the usage line and the option text
 * to standard output, naming the Spam folder and the default ham folder from learn_paths.
 */
#include "learn_options.h"

#include "learn_paths.h"
#include "kelto/path_component.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

void print_usage(FILE *to, const char *program)
{
    // program fills both %s, one for the learning form and one for the report form.
    fprintf(to,
            "Usage: %s [--dry-run] [--verbose] [--domain NAME]... [--mailbox ADDRESS]...\n"
            "       [--ham-folder NAME] [--return-ham] [--expunge-after DAYS]\n"
            "       %s --report [--json] [--domain NAME]... [--mailbox ADDRESS]...\n",
            program, program);
}

// Why name cannot be the ham folder, or null when it can.
const char *ham_folder_problem(const std::string &name)
{
    // The shared checks run first, and their text is printed as is after the folder's name.
    if (const char *problem = kelto::path_component_problem(name)) {
        return problem;
    }
    if (const char *problem = kelto::line_value_problem(name)) {
        return problem;  // it is printed, one line per message
    }
    // ".NotSpam" passes; "NotSpam", "." and ".." are refused.
    if (name[0] != '.' || name == "." || name == "..") {
        return "is no Maildir++ folder name (\".Name\")";
    }
    // Refused so that no folder is both the Spam folder and the ham folder.
    if (name == learn::kSpamFolderName) {
        return "is the Spam folder";
    }
    return nullptr;
}

// The days of --expunge-after, or 0 when text is no whole number from 1 to
// kMaxExpungeDays.
unsigned expunge_days(const char *text)
{
    // from_chars into unsigned refuses "", "-3", "+3" and "3d", and a value past unsigned's range;
    // "0" parses but returns 0, the same as a refusal, so the caller refuses it too. "30" gives
    // 30, "36501" gives 0.
    unsigned days = 0;
    const char *end = text + strlen(text);
    const auto [stop, error] = std::from_chars(text, end, days);
    if (error != std::errc{} || stop != end || days > kMaxExpungeDays) {
        return 0;
    }
    return days;
}

// Why the options do not go together, or null when they do.
const char *combination_problem(const LearnOptions &options)
{
    // Only the first problem found is reported.
    if (options.json && !options.report) {
        return "--json goes with --report only";
    }
    // A refused --expunge-after leaves 0, so it does not also set off this message.
    if (options.report && (options.dry_run || options.return_ham || options.expunge_after_days != 0)) {
        return "--report changes nothing; it does not go with --dry-run, --return-ham or --expunge-after";
    }
    return nullptr;
}

}  // namespace

std::optional<LearnOptions> parse_learn_options(int argc, char **argv)
{
    // Starting at 256 keeps these values apart from 'h' and from the '?' that getopt_long returns
    // for an option it did not take.
    enum : int { kDryRun = 256, kVerbose, kReturnHam, kHamFolder, kDomain, kMailbox, kExpungeAfter, kReport, kJson };
    // The all-zero entry ends the table, as getopt_long requires.
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"dry-run", no_argument, nullptr, kDryRun},
        {"verbose", no_argument, nullptr, kVerbose},
        {"return-ham", no_argument, nullptr, kReturnHam},
        {"ham-folder", required_argument, nullptr, kHamFolder},
        {"domain", required_argument, nullptr, kDomain},
        {"mailbox", required_argument, nullptr, kMailbox},
        {"expunge-after", required_argument, nullptr, kExpungeAfter},
        {"report", no_argument, nullptr, kReport},
        {"json", no_argument, nullptr, kJson},
        {nullptr, 0, nullptr, 0},
    };
    LearnOptions options;
    // Set before parsing, so --ham-folder replaces it; given twice, the last one counts.
    options.ham_folder = learn::kDefaultHamFolder;
    bool usage_error = false;
    int c;
    // "h" makes -h the only short option; every other option is long only.
    while ((c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            options.help = true;
            break;
        case kDryRun:
            options.dry_run = true;
            break;
        case kVerbose:
            options.verbose = true;
            break;
        case kReturnHam:
            options.return_ham = true;
            break;
        case kHamFolder:
            options.ham_folder = optarg;
            break;
        case kDomain:
            // Repeated --domain and --mailbox options add up rather than replace each other.
            options.scope.domains.emplace_back(optarg);
            break;
        case kMailbox:
            options.scope.mailboxes.emplace_back(optarg);
            break;
        case kExpungeAfter:
            options.expunge_after_days = expunge_days(optarg);
            // Each bad --expunge-after is reported; a later good one sets the days again but
            // leaves usage_error set.
            if (options.expunge_after_days == 0) {
                fprintf(stderr, "%s: --expunge-after '%s' is no whole number of days from 1 to %u\n", argv[0],
                        optarg, kMaxExpungeDays);
                usage_error = true;
            }
            break;
        case kReport:
            options.report = true;
            break;
        case kJson:
            options.json = true;
            break;
        default:
            usage_error = true;  // getopt_long has said what it did not take
            break;
        }
    }
    if (options.help) {
        // --help returns the options with no further checks, even after a usage error;
        // getopt_long's own messages have already been printed.
        return options;
    }
    if (optind < argc) {
        // Only the first stray word is named.
        fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], argv[optind]);
        usage_error = true;
    }
    // Also checked for the default, which passes every rule.
    if (const char *problem = ham_folder_problem(options.ham_folder)) {
        fprintf(stderr, "%s: --ham-folder '%s' %s\n", argv[0], options.ham_folder.c_str(), problem);
        usage_error = true;
    }
    if (const char *problem = combination_problem(options)) {
        fprintf(stderr, "%s: %s\n", argv[0], problem);
        usage_error = true;
    }
    if (usage_error) {
        // The usage text comes once, after every message.
        print_usage(stderr, argv[0]);
        return std::nullopt;
    }
    return options;
}

void print_learn_help(const char *program)
{
    print_usage(stdout, program);
    // The three %s take, in order, the Spam folder, the default ham folder and the Spam folder
    // again.
    printf("\n"
           "Teaches each mailbox's Bayes store what its user corrected: a message in the\n"
           "%s folder that the filter had passed as clean (X-Spam-Status: No) is learned\n"
           "as spam, every message in the ham folder as ham, each once, through spamd\n"
           "(spamc -L). The filter's own spam (marked, or filed without a verdict) is\n"
           "never taught. Mailboxes of the panel database with the spam filter on are\n"
           "walked.\n"
           "\n"
           "Options:\n"
           "  --dry-run          print what would be done, one line per message (mailbox,\n"
           "                     folder, file, and spam, ham, marked, filed, skipped,\n"
           "                     return or expunge); change nothing, remember nothing,\n"
           "                     start no spamc\n"
           "  --verbose          a progress line per domain and a summary on standard\n"
           "                     error\n"
           "  --domain NAME      only the mailboxes of mail domain NAME (repeatable)\n"
           "  --mailbox ADDRESS  only mailbox ADDRESS, local@domain (repeatable; combines\n"
           "                     with --domain). A name that is no mail domain or mailbox\n"
           "                     of the panel database refuses the whole run.\n"
           "  --ham-folder NAME  the Maildir++ folder of ham corrections (default %s)\n"
           "  --return-ham       move each learned ham message into the inbox (cur/,\n"
           "                     its flags kept)\n"
           "  --expunge-after DAYS\n"
           "                     after judging, remove the messages of the %s folder\n"
           "                     delivered more than DAYS days ago\n"
           "  --report           for each mailbox: its Bayes store's spam, ham and token\n"
           "                     counts, whether SpamAssassin uses it yet, and what\n"
           "                     spam-learn taught it; changes nothing\n"
           "  --json             with --report: one JSON object per mailbox and line\n"
           "  -h, --help         print this text and exit\n"
           "\n"
           "Exit status: 0 every correction was learned or skipped by rule, 255 a failure\n"
           "(failed messages are tried again by the next run).\n",
           learn::kSpamFolderName, learn::kDefaultHamFolder, learn::kSpamFolderName);
}
