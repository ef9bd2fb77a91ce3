/*
 * Checks the logging and error-printing layer: where kelto_log sends a message and which
 * priorities pass, how print_error and write_error_text format and duplicate text onto stderr and
 * stdout, and alloc_sprintf's formatting. Several tests change process-wide state (the sink chosen
 * by log_init, PROGNAME, the stdout copy switch), and each one puts it back so that later tests
 * start from the console sink with no prefix.
 */
#include "capture.h"
#include "kelto/error.h"
#include "kelto/log.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

using kcptest::capture_std_streams;

namespace {

// Taken before main runs, before any test can call log_init.
const kelto_log_fn initial_log = kelto_log;
// Static initialisation runs these reads before main, so they see the sink as it was before any
// log_init call.
const kelto_logv_fn initial_logv = kelto_logv;
const int initial_threshold = log_console_threshold();

}  // namespace

TEST(LogSink, StartsOnTheConsoleAtInfo)
{
    EXPECT_EQ(initial_log, &log_console);
    EXPECT_EQ(initial_logv, &log_console_v);
    EXPECT_EQ(initial_threshold, LOG_INFO);
}

TEST(LogSink, ConsolePrintsOnStderrThenStdoutWithANewline)
{
    // With the threshold at LOG_INFO, LOG_ERR is shown and LOG_DEBUG is not; a shown message goes
    // to stderr and again to stdout.
    log_init("console", LOG_INFO, LOG_MAIL, 0, "t");
    auto shown = capture_std_streams([] { kelto_log(LOG_ERR, "disk %s at %d%%", "full", 99); });
    EXPECT_EQ(shown.err, "disk full at 99%\n");
    EXPECT_EQ(shown.out, "disk full at 99%\n");

    auto hidden = capture_std_streams([] { kelto_log(LOG_DEBUG, "chatter"); });
    EXPECT_EQ(hidden.err, "");
    EXPECT_EQ(hidden.out, "");
}

TEST(LogSink, ANewlineIsAddedEvenAfterOne)
{
    log_init("console", LOG_INFO, LOG_MAIL, 0, "t");
    // The newline is appended unconditionally, so a message that already ends in one comes out
    // with two.
    auto shown = capture_std_streams([] { kelto_log(LOG_ERR, "line\n"); });
    EXPECT_EQ(shown.err, "line\n\n");
    EXPECT_EQ(shown.out, "line\n\n");
}

TEST(LogSink, ThresholdDecidesWhatTheConsoleShows)
{
    struct Case {
        const char *mode;
        int threshold;
        int stored;
        int priority;
        bool shown;
    };
    // A priority is shown when it is at or below the stored threshold. A negative threshold is
    // stored as 0. Any non-null mode string selects the console. KELTO_LOG_CONF is hidden at
    // threshold 3 but shown at 12, so it ranks after LOG_ERR.
    const Case cases[] = {
        {"console", 0, 0, LOG_EMERG, true},
        {"console", 0, 0, LOG_ALERT, false},
        {"console", -3, 0, LOG_EMERG, true},
        {"anything", 5, 5, LOG_NOTICE, true},
        {"anything", 5, 5, LOG_INFO, false},
        {"console", 3, 3, KELTO_LOG_CONF, false},
        {"console", 12, 12, KELTO_LOG_CONF, true},
    };
    for (const auto &c : cases) {
        log_init(c.mode, c.threshold, LOG_AUTH, 0, "t");
        EXPECT_EQ(kelto_log, &log_console);
        EXPECT_EQ(log_console_threshold(), c.stored);
        EXPECT_EQ(log_syslog_facility(), LOG_AUTH);
        auto shown = capture_std_streams([&] { kelto_log(c.priority, "m"); });
        EXPECT_EQ(shown.err, c.shown ? "m\n" : "") << c.mode << " " << c.threshold << " " << c.priority;
        EXPECT_EQ(shown.out, shown.err);
    }
}

TEST(LogSink, NullModeSwitchesToSyslog)
{
    // Switching back to the console keeps later tests on the console sink; closelog then ends the
    // syslog connection.
    log_init(nullptr, LOG_INFO, LOG_MAIL, LOG_CONS, "kcp-log-test");
    EXPECT_EQ(kelto_log, &syslog);
    EXPECT_EQ(kelto_logv, &vsyslog);
    log_init("console", LOG_INFO, LOG_MAIL, 0, "t");
    closelog();
}

TEST(PrintError, AppendsTheSystemErrorOfErrnoAtEntry)
{
    auto shown = capture_std_streams([] {
        errno = EACCES;
        print_error(0, "Unable to create file %s: %s", "/tmp/x", "Permission denied");
    });
    // Only errno as it was on entry matters; here that is EACCES (13), which becomes the second
    // line.
    const std::string expected = "Unable to create file /tmp/x: Permission denied\nSystem error 13: Permission denied\n";
    EXPECT_EQ(shown.err, expected);
    EXPECT_EQ(shown.out, expected);
}

TEST(PrintError, NoSystemErrorLineWhenErrnoIsZero)
{
    auto shown = capture_std_streams([] {
        errno = 0;
        print_error(0, "plain %d", 1);
    });
    EXPECT_EQ(shown.err, "plain 1\n");
    EXPECT_EQ(shown.out, "plain 1\n");
}

TEST(PrintError, LongMessagesArePrintedWhole)
{
    // The lengths sit just under, at and above 4096, so a message is never cut at a buffer of that
    // size.
    for (std::size_t length : {4095u, 4096u, 10000u}) {
        const std::string message(length, 'x');
        auto shown = capture_std_streams([&] {
            errno = ENOENT;
            print_error(0, "%s", message.c_str());
        });
        EXPECT_EQ(shown.err, message + "\nSystem error 2: No such file or directory\n") << length;
        EXPECT_EQ(shown.out, shown.err);
    }
}

TEST(PrintError, KeepsErrnoForTheCaller)
{
    capture_std_streams([] {
        errno = EPERM;
        print_error(0, "x");
        EXPECT_EQ(errno, EPERM);
    });
}

TEST(PrintError, NonZeroStatusEndsTheProcessAfterPrinting)
{
    // In a death test only stderr is matched, so the expected text is the message alone; errno is
    // 0, so no system-error line follows it.
    EXPECT_EXIT(
        {
            errno = 0;
            print_error(1, "fatal %s", "thing");
        },
        testing::ExitedWithCode(1), "^fatal thing\n$");
}

TEST(WriteErrorText, NewlineOnlyWhenMissing)
{
    struct Case {
        const char *text;
        const char *shown;
    };
    // The empty text still produces a newline, and an inner newline does not count as the ending
    // one.
    const Case cases[] = {{"abc", "abc\n"}, {"abc\n", "abc\n"}, {"", "\n"}, {"a\nb", "a\nb\n"}};
    for (const auto &c : cases) {
        auto shown = capture_std_streams([&] { EXPECT_EQ(write_error_text(c.text, 0), 0); });
        EXPECT_EQ(shown.err, c.shown);
        EXPECT_EQ(shown.out, c.shown);
    }
}

TEST(WriteErrorText, PrefixIsTheBaseNameOfProgname)
{
    PROGNAME = "/usr/local/sbin/spam-restore";
    auto shown = capture_std_streams([] { write_error_text("oops", 0); });
    // Cleared before the expectations so that a failing one still leaves no prefix for later
    // tests.
    PROGNAME = nullptr;
    EXPECT_EQ(shown.err, "spam-restore: oops\n");
    EXPECT_EQ(shown.out, "spam-restore: oops\n");
}

TEST(WriteErrorText, TheCopyOnStdoutCanBeTurnedOff)
{
    set_error_text_on_stdout(false);
    auto shown = capture_std_streams([] {
        errno = 0;
        print_error(0, "to %s only", "stderr");
    });
    // Turned back on before any expectation can fail, so later tests get the stdout copy again.
    set_error_text_on_stdout(true);
    EXPECT_EQ(shown.err, "to stderr only\n");
    EXPECT_EQ(shown.out, "");
    shown = capture_std_streams([] { write_error_text("both again", 0); });
    EXPECT_EQ(shown.err, "both again\n");
    EXPECT_EQ(shown.out, "both again\n");
}

TEST(AllocSprintf, FormatsIntoANewString)
{
    EXPECT_EQ(alloc_sprintf("%s/spam.%s", "/spool", "XXXXXX"), "/spool/spam.XXXXXX");
    EXPECT_EQ(alloc_sprintf("%s", ""), "");
    // "%d%%" with 5 gives "5%", two characters.
    EXPECT_EQ(alloc_sprintf("%d%%", 5).size(), 2u);
    EXPECT_EQ(alloc_sprintf("%s", std::string(100000, 'y').c_str()).size(), 100000u);
}
