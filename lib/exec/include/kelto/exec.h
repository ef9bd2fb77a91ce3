// The child process core.
//
// Descriptor slots: for each of the child's descriptors 0, 1 and 2 the caller
// passes the slot's own number (the child keeps what it inherited), -1 (the
// slot is bound to /dev/null) or another descriptor, which is duplicated onto
// the slot. The program starts with default signal dispositions and an
// empty signal mask.
//
// Every child result is an exit code 0..255; a child that cannot set up its
// descriptors or run the program ends with 255, so callers treat 255 as
// failure.
#pragma once

#include <sys/types.h>

// Starts path with argv (through kelto::spawn) in a child whose descriptors
// 0-2 follow the slot plan and whose descriptors 3 and up are closed.
// Returns the child's pid without waiting; the caller reaps it and closes
// its own copies of the descriptors. When no process can be made the
// process ends with status 1 ("fork_execv_pipes: fork() failed" on standard
// error and standard output). When the program cannot be run, its slot 2
// gets "fork_execv: execv(\"%s\") failed: %s\n" and the pid returned is a
// child that ends with 255. Code that must not end the process uses
// kelto::spawn itself.
pid_t fork_execv(int fd_in, int fd_out, int fd_err, const char *path, char *const argv[]);

// Variadic form: the argument strings from first up to a null pointer become
// the vector (first null: an empty vector).
pid_t fork_execl(int fd_in, int fd_out, int fd_err, const char *path, const char *first, ...)
    __attribute__((sentinel));

// Runs path with argv, inheriting all descriptors, and waits for it. Returns
// the raw wait status, also kept in a process-wide variable. Ends the process
// with status 1 when fork fails.
int fork_execv_wait(const char *path, char *const argv[]);

// Runs path with the given arguments (at most 99 are taken) and descriptors
// 0-2 on /dev/null, and waits for it. Returns 1 when the child was ended by a
// signal, 0 otherwise whatever its exit code. Ends the process with status 1
// when fork fails.
int fork_exec_quiet(const char *path, ...) __attribute__((sentinel));

// The wait status of the last child of fork_execv_wait.
int fork_execv_wait_status();
