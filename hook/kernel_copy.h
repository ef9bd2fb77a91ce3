// The hook's copies by the kernel: the bytes go from one descriptor to the
// other without passing through the hook's memory, out of a pipe by
// splice(2) and out of a regular file by sendfile(2).
#pragma once

// Moves everything from `from` to `to` by the kernel, up to end of input.
// true when all of it moved. false when the kernel would not or could not
// move it: a pair it refuses (a terminal, a file opened for appending, a
// kernel without the call, a source that is neither pipe nor regular file)
// or a transfer that failed (a full filesystem, a reader gone). Then
// whatever had not moved is still unread at `from`, both positions stand
// just after what did move, and nothing was logged: the caller goes on with
// read and write, which meet the same failure, if any, and report it.
bool move_by_kernel(int from, int to);
