// A child program for the runner tests: appends its whole argument vector
// as one journal line to $ARGV_RECORDER_FILE (when set), writes
// $ARGV_RECORDER_STDOUT to standard output and $ARGV_RECORDER_STDERR to
// standard error, and exits with $ARGV_RECORDER_EXIT (default 0).
#include "journal.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void write_text(FILE *stream, const char *variable)
{
    if (const char *text = std::getenv(variable)) {
        fputs(text, stream);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (const char *file = std::getenv("ARGV_RECORDER_FILE")) {
        const std::string line = kcp_standins::journal_encode(std::vector<std::string>(argv, argv + argc));
        const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || close(fd) != 0) {
            perror(file);
            return 125;
        }
    }
    write_text(stdout, "ARGV_RECORDER_STDOUT");
    write_text(stderr, "ARGV_RECORDER_STDERR");
    const char *status = std::getenv("ARGV_RECORDER_EXIT");
    return status != nullptr ? std::atoi(status) : 0;
}
