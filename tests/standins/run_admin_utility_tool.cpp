// run-admin-utility NAME ARGV0 [ARG...]: runs the panel utility NAME with
// the vector ARGV0 ARG... through run_admin_utilityv; its result is the
// exit status (255 for -1).
#include "kelto/exec_runners.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs("usage: run-admin-utility NAME ARGV0 [ARG...]\n", stderr);
        return 2;
    }
    return run_admin_utilityv(argv[1], argv + 2) & 0xff;
}
