// Test helpers: the log sink replaced by a recorder, and descriptors 1/2
// redirected into files for the length of a call.
#pragma once

#include "kelto/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kcptest {

// One captured log call: its priority and the formatted text.
struct LogLine {
    int priority;
    std::string text;
    // The defaulted equality lets whole vectors of lines be compared in expectations.
    bool operator==(const LogLine &) const = default;
};

// A single function-local buffer shared by every recorder, because the plain sink functions below
// carry no state of their own.
inline std::vector<LogLine> &recorded_log()
{
    static std::vector<LogLine> lines;
    return lines;
}

inline void record_logv(int priority, const char *format, va_list ap)
{
    // vsnprintf truncates anything longer than 8191 characters.
    char text[8192];
    vsnprintf(text, sizeof text, format, ap);
    recorded_log().push_back({priority, text});
}

inline void record_log(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    record_logv(priority, format, ap);
    va_end(ap);
}

// Swaps the process-wide sink for the recorder while alive.
class LogRecorder {
public:
    // Saves the current sinks before swapping them and clears lines from earlier recorders; nested
    // recorders restore correctly only when they end in reverse order.
    LogRecorder() : old_log_(kelto_log), old_logv_(kelto_logv)
    {
        recorded_log().clear();
        kelto_log = record_log;
        kelto_logv = record_logv;
    }
    // Restores the saved sinks but keeps the recorded lines.
    ~LogRecorder()
    {
        kelto_log = old_log_;
        kelto_logv = old_logv_;
    }
    const std::vector<LogLine> &lines() const { return recorded_log(); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &line : recorded_log()) {
            out.push_back(line.text);
        }
        return out;
    }

private:
    kelto_log_fn old_log_;
    kelto_logv_fn old_logv_;
};

// Rewinds first, so a descriptor just written through can be read back from the start; it stops at
// end of file or at the first read error, returning what it has so far.
inline std::string read_all(int fd)
{
    std::string data;
    char buf[4096];
    (void)lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

struct Captured {
    std::string out;
    std::string err;
};

// Runs fn with descriptors 1 and 2 pointing at temporary files.
inline Captured capture_std_streams(const std::function<void()> &fn)
{
    // Flushing before the swap sends text already buffered to the real streams rather than into
    // the capture.
    fflush(stdout);
    fflush(stderr);
    char out_name[] = "/tmp/kcp-out-XXXXXX";
    char err_name[] = "/tmp/kcp-err-XXXXXX";
    int out_fd = mkostemp(out_name, O_CLOEXEC);
    int err_fd = mkostemp(err_name, O_CLOEXEC);
    // The names are removed at once, so the files disappear when the last descriptor closes.
    unlink(out_name);
    unlink(err_name);
    int saved_out = dup(1);
    int saved_err = dup(2);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    fn();
    // Flushing again before restoring pushes fn's buffered output into the capture files.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    // read_all rewinds each file, since writing left the offset at its end.
    Captured result{read_all(out_fd), read_all(err_fd)};
    close(out_fd);
    close(err_fd);
    return result;
}

// A scratch directory removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/kcp-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir()
    {
        // The path is single-quoted for the shell.
        std::string cmd = "rm -rf '" + path_ + "'";
        (void)!system(cmd.c_str());
    }
    const std::string &path() const { return path_; }
    // Joins a name under the directory, e.g. dir / "out" gives path + "/out".
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

inline std::string read_file(const std::string &path)
{
    // A missing or unreadable file gives an empty string, the same result as an empty file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string data = read_all(fd);
    close(fd);
    return data;
}

}  // namespace kcptest
