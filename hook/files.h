// The hook's file module: streaming copies that never hold a message in
// memory, and spool files. Failures are logged at LOG_ERR and reported as
// 0 (or an empty optional); nothing here ends the process.
#pragma once

#include <optional>
#include <string>

// Writes all len bytes, continuing after short writes. 1 when everything was
// written (also for len 0), 0 on a write error.
int write_all(int fd, const void *buf, unsigned len);

// Copies from one descriptor to another in 4096-byte chunks up to end of
// input, or up to limit bytes when limit is not 0. 1 on success, 0 on
// failure (also, silently, for a negative descriptor). The source position
// may end up to one chunk beyond the bytes copied.
int copy_fd(int from, int to, unsigned limit);

// Copies the file at path, from offset, to descriptor to (limit as above).
int copy_file_to_fd(const char *path, unsigned offset, unsigned limit, int to);

// copy_fd(from, to, 0) at the kernel's speed: out of a pipe or a regular
// file the bytes move by splice or sendfile (kernel_copy.h); what the
// kernel refuses or fails to move goes on through copy_fd's loop, which
// reports a failure with the same lines as copy_fd. The same result.
int stream_fd(int from, int to);

// copy_file_to_fd(path, 0, 0, to) through stream_fd: the same result and the
// same log lines.
int stream_file_to_fd(const char *path, int to);

// Saves standard input into a new, flushed spool file and returns its path;
// the caller removes it. Empty on failure (nothing is left behind).
std::optional<std::string> spool_stdin();
