// Calls db_utf8_mode N times in a fresh process and prints each result as
// "mode <n>" on standard output.
#include "kelto/db.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1;
    for (int i = 0; i < calls; ++i) {
        const int mode = db_utf8_mode();
        std::printf("mode %d\n", mode);
        std::fflush(stdout);
    }
    return 0;
}
