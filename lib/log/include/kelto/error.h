// The error formatter: the support library's second reporting channel, which
// writes to standard error and then to standard output and can end the
// process. It never goes through the log sink.
#pragma once

#include <cstdarg>
#include <string>

// Formats the message, appends "\nSystem error %d: %s" when errno was
// non-zero at entry, writes it with write_error_text. exit_status 0 returns;
// any other value ends the process with that status.
void print_error(int exit_status, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vprint_error(int exit_status, const char *format, va_list ap) __attribute__((format(printf, 2, 0)));

// Writes text (prefixed with "<basename of PROGNAME>: " when PROGNAME is set)
// and a newline unless text already ends with one, to standard error and then
// standard output (see set_error_text_on_stdout). Returns 0, or ends the process when exit_status != 0.
int write_error_text(const char *text, int exit_status);

// Whether write_error_text copies its text to standard output after standard
// error (the default: yes). A program whose standard output carries data of
// its own, such as spam-restore's dry-run plan, turns the copy off; the text
// still goes to standard error.
void set_error_text_on_stdout(bool on);

// Formats into a new string. Ends the process with status 1 when memory
// runs out; never fails otherwise.
std::string alloc_sprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string alloc_vsprintf(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
