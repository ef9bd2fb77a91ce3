// Utility runners: one call runs a program to its end and, when it fails,
// prints the program's own output together with a one-line verdict, so that
// callers only look at the result.
//
// Results: the program's exit code 0..255, or -1 when it ended by a signal,
// its status could not be obtained or the call was refused. 0 is success.
// The runners never end the process themselves; the layers below do when a
// pipe, fork or memory fails.
#pragma once

#include <optional>
#include <string>

// Runs path with argv, capturing standard output and error apart. When the
// result is non-zero and quiet is 0: the captured standard output is
// written unchanged to standard error, then the verdict goes through
// print_error (status 0): "%s execution failed:\n%s" with path and the
// captured standard error, or "%s execution failed (no output)" when no
// standard error was captured at all.
int fork_execv_report(const char *path, char *const argv[], int quiet);

// fork_execv_report (quiet 0) with the vector first, the further strings,
// null. "malloc() failed: %s" ends the process when it cannot be made.
int fork_execl_report(const char *path, const char *first, ...) __attribute__((sentinel));

// The following build the vector on the stack: element 0 is the program's
// full path, then at most 99 of the caller's strings up to the null pointer
// (further ones are left out), then null. All report like fork_execv_report.

// Runs the program at path.
int run_utility(const char *path, ...) __attribute__((sentinel));

// Runs the program name in the panel's library directory.
int run_lib_utility(const char *name, ...) __attribute__((sentinel));

// Runs the panel utility name from the admin/bin directory under the
// configuration variable PRODUCT_ROOT_D (read on every call).
int run_admin_utility(const char *name, ...) __attribute__((sentinel));

// The same with the caller's vector, unchanged (the caller chooses element 0).
int run_admin_utilityv(const char *name, char *const argv[]);

// The name of the three locating runners must be one path component: a
// name with "/" (or empty, "." or "..") is refused with "Utility name '%s'
// is invalid. Use only utility name without path." and -1, and a path of
// 4096 characters or more with "Path of utility '%s' is too long" and -1;
// nothing is run.

// Runs command through the shell and collects its standard output into out.
// Returns the command's exit code, or -1 when it could not be started (out
// untouched), was ended by a signal or pclose failed. Its own failures are
// reported on standard error only: "popen_exec: failed to execute command:
// fork or pipe calls failed, or cannon allocate memory", "popen_exec: failed
// to allocate memory", "popen_exec: command killed by signal %d", and
// "popen_exec: warning: failed to allocate memory for command output
// buffer" (the output is then dropped: out empty). Only for commands built
// from trusted text: the shell interprets it.
int popen_exec(std::optional<std::string> &out, const char *command);

// popen_exec, then through print_error (status 0): "popen_exec: failed to
// execute command: %s\n" (strerror) for -1, "popen_exec: command failed
// code: %d , %s\n" (the output, or "error: none" when there is none) for any
// other non-zero code. Returns what popen_exec returned.
int popen_exec_report(const char *command);
