// A move-only owner of one directory stream. Where closing it could fail
// in a way that matters, call closedir on release() and check it; this
// owner serves the ways out that only read.
#pragma once

#include <dirent.h>
#include <memory>

namespace kelto {

struct DirCloser {
    void operator()(DIR *stream) const { (void)closedir(stream); }  // a read-only walk loses nothing
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace kelto
