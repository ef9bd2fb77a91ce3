// Recursive walks over a directory tree: change the owner of everything in
// it, change the permission bits of everything in it, delete it.
//
// Each level changes the working directory into the directory it walks and
// handles entries by their bare names, so the depth of a tree is not limited
// by a path buffer; each level holds two descriptors while it runs. The
// working directory is back where it was whenever a walk returns. Types come
// from lstat and no walk ever follows a symbolic link: a link is never
// entered, and a directory is entered only through a descriptor opened with
// O_NOFOLLOW, so a link swapped in for it is not entered either.
//
// The walks are strict: every failure ends the process with status 1 through
// print_error, except an entry that vanished (ENOENT) on the way; work done
// before the failure stays done. The first lstat of path failing with an
// error other than ENOENT is fatal for every walk: "Unable to get entry
// %s: %s\n".
#pragma once

#include <sys/types.h>

// Changes the owner of every regular file and directory under path (path
// itself too when chown_top is non-zero); symbolic links and special files
// are left alone. A directory is changed after its entries. A missing path
// is fatal. When path is a regular file it is changed; a link is left alone.
void chown_recursive(const char *path, uid_t owner, gid_t group, int chown_top);

// The same with permission bits: file_mode for regular files, dir_mode for
// directories (after their entries, so a dir_mode without search permission
// does not stop the walk of its own contents).
void chmod_recursive(const char *path, mode_t file_mode, mode_t dir_mode, int chmod_top);

// chown_recursive, then chmod_recursive, with the same top flag. Returns 0.
int chown_chmod_recursive(const char *path, uid_t owner, gid_t group, mode_t file_mode,
                          mode_t dir_mode, int top);

// Deletes everything under path, and path itself when remove_top is
// non-zero. A missing path is nothing to do; a regular file or a symbolic
// link (the link, never its target) at path is deleted whatever remove_top
// says. Entries that vanish meanwhile are fine.
void remove_recursive(const char *path, int remove_top);
