// Running a program and collecting what it writes, so that a caller can show
// the program's own words when it fails.
//
// Capture buffers: an empty optional means that no read was ever attempted
// on that pipe (the child's status was collected first, see below); once a
// read has been attempted the buffer holds the bytes read, possibly none.
// Bytes are not interpreted; an embedded zero byte is kept.
//
// Results: the child's exit code 0..255 when it ended normally and its
// status was obtained; -1 when it was ended or stopped by a signal or its
// status could not be obtained. A child whose execv fails ends with 255.
//
// The parent reads without blocking and polls once a second; whenever a
// second passes without anything to read it looks at the child's status, so
// that a child that has ended while a descendant (a daemon it started) still
// holds the pipes does not keep the caller waiting: the pipes are then
// closed and whatever the descendant writes later is not read.
//
// When a pipe, fork or memory fails the process ends with status 1 (the
// messages are given with each operation).
#pragma once

#include <optional>
#include <string>

// Runs path with argv: standard input inherited, standard output and error
// into two pipes, descriptors 3 and up closed. Both buffers are set.
// Failures: "fork_execv_getouterr: pipe() failed", "fork_execv_getouterr:
// fcntl(O_NONBLOCK) failed" (process ends); a read error on one pipe
// prints "fork_exec*: read(pipe) failed: %s" on standard error and closes
// that pipe, capture goes on with the other.
int fork_execv_getouterr(std::optional<std::string> &out, std::optional<std::string> &err, const char *path,
                         char *const argv[]);

// The same with standard error inherited: only standard output is captured.
int fork_execv_getout(std::optional<std::string> &out, const char *path, char *const argv[]);

// Variadic forms: the strings from first up to a null pointer are the whole
// vector (first null: an empty vector). "malloc() failed: %s" ends the
// process when the vector cannot be allocated.
int fork_execl_getouterr(std::optional<std::string> &out, std::optional<std::string> &err, const char *path,
                         const char *first, ...) __attribute__((sentinel));
int fork_execl_getout(std::optional<std::string> &out, const char *path, const char *first, ...)
    __attribute__((sentinel));

// Runs path with argv, standard output and error both into one pipe (mixed
// in one buffer), standard input and the caller's other descriptors
// inherited, and reports a failure itself through print_error (status 0):
//   killed by a signal  "utility %s killed (signal %d):\n%s"  -> -1
//   exit code 255       "error:\n%s" (the child's "Cannot exec %s:\n%s")
//   other non-zero      "utility %s failed (result=%d):\n%s"
//   status not obtained "Error occured during waiting the child process
//                       with pid: %d: %s\n"                  -> -1
// Returns 0 with out holding the output; otherwise the exit code or -1 with
// out empty. Pipe and fork failures end the process:
// "fork_execvv_getoutput pipe():\n%s", "Cannot fork():\n%s".
int fork_execvv_getoutput(std::optional<std::string> &out, const char *path, char *const argv[]);

// Variadic form: the vector is path, first, the further strings, null.
// "Cannot allocate buffer:\n%s" ends the process when it cannot be made.
int fork_execl_getoutput(std::optional<std::string> &out, const char *path, const char *first, ...)
    __attribute__((sentinel));

// Runs path with argv, standard input from fd_in and standard output to
// fd_out, and relays everything it writes to standard error at once, chunk
// by chunk, through print_error (standard error and standard output). Both
// descriptors must be 3 or more: anything else is refused with "values
// 0,1,2 not allowed for variables fd_in & fd_out\n" and -1 before anything
// starts. Returns the exit code, or -1 after "The child process with pid %d
// killed by signal %i\n", "... stopped by signal %i\n" or a failed wait.
// Pipe and fork failures end the process: "fork_exec_fd pipe(): %s",
// "Error occured during fork():\n%s".
int fork_exec_fd(int fd_in, int fd_out, const char *path, char *const argv[]);
