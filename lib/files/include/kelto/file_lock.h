// Named file locks: cooperating panel processes serialise their edits of a
// shared file with a BSD flock lock, not on the file itself (an edit
// replaces it by rename) but on an empty lock file named after the MD5
// digest of the path as the caller spelled it. Two spellings of one file are
// two locks. Locks are advisory and must not be nested on one path within a
// process: the second request would wait for the first forever.
#pragma once

#include "kelto/fixed_paths.h"

#include <memory>
#include <string>

namespace kelto {

// The lock files live in kLockDirectory (the table of fixed paths), which
// is not created here.

// Buffer size md5_hex needs: 32 hex digits and the terminator.
inline constexpr unsigned kMd5HexSize = 33;

}  // namespace kelto

// A lock handle, from lock_open and its two forms.
struct file_lock {
    // Positive: the descriptor of the open lock file, the lock is held.
    // 0: someone else holds it and a non-blocking request gave up.
    // Negative: the lock file could not be opened or the lock not taken.
    int fd = 0;
    // The lock file that was opened.
    std::string path;

    file_lock() = default;
    file_lock(const file_lock &) = delete;
    file_lock &operator=(const file_lock &) = delete;
    // A handle dropped without lock_release still gives the lock up.
    ~file_lock();
};

using file_lock_handle = std::unique_ptr<file_lock>;

// Writes the lower-case hex MD5 digest of prefix followed by text (each
// skipped when null or empty) into out (at least kelto::kMd5HexSize bytes)
// and returns out. Ends the process with status 1 when the digest cannot be
// computed ("Unable to compute MD5 digest"): a wrong lock name would let
// two edits of one file run at once.
char *md5_hex(const char *prefix, const char *text, char *out);

// "<kLockDirectory>/<md5_hex of path>".
std::string lock_file_name(const char *path);

// Opens the lock file (lock_file_name(path) when hashed is non-zero, path
// itself otherwise) with open_flags, O_NOFOLLOW, O_CLOEXEC and mode 0644,
// then flock(flock_operation). A link at the lock file's name is never
// followed. The handle always comes back, except when it cannot be allocated
// (null); an open failure is reported as "Unable to open file \"%s\": %s."
// and leaves fd negative; a failed flock is silent and leaves fd 0 (busy,
// EWOULDBLOCK) or -1, with errno kept from flock for the caller's message.
file_lock_handle lock_open(const char *path, int open_flags, int flock_operation, short hashed);

// lock_open with O_RDWR|O_CREAT|O_TRUNC and LOCK_EX: waits for the lock.
file_lock_handle lock_exclusive(const char *path, short hashed);

// The same with LOCK_EX|LOCK_NB: does not wait.
file_lock_handle lock_try_exclusive(const char *path, short hashed);

// 1 when lock is non-null and held, else 0.
int lock_is_held(const file_lock_handle &lock);

// 1 when lock is null or busy (fd 0), else 0.
int lock_is_busy(const file_lock_handle &lock);

// Closes a held lock's descriptor, which releases the lock, and frees the
// handle. 0; -1 for a null handle or when closing fails ("An error occured
// during closing '%s' file: %s\n"). Call it for every handle, held or not.
int lock_release(file_lock_handle lock);
