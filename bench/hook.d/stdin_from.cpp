// stdin-from FILE PROGRAM [ARG...]: runs PROGRAM with FILE as its standard
// input. hyperfine 1.15 has no --input option, and a shell around every
// benchmarked command would add its start-up to every measurement; this
// static wrapper costs one exec and is put in front of the hook and its
// baseline alike.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        (void)fputs("usage: stdin-from FILE PROGRAM [ARG...]\n", stderr);
        return 127;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
        (void)fprintf(stderr, "stdin-from: %s: %s\n", argv[1], strerror(errno));
        return 127;
    }
    if (fd != STDIN_FILENO) {
        (void)close(fd);
    }
    execv(argv[2], argv + 2);
    (void)fprintf(stderr, "stdin-from: %s: %s\n", argv[2], strerror(errno));
    return 127;
}
