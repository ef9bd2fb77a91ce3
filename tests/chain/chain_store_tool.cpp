// chain-store-tool TEMPLATE TYPE TARGET EXECUTABLE PRIORITY on|off
// Creates one handler of hook before-local, context "context", active or
// not, as the restore tool would; exits 0 when the registry succeeded.
#include "chain.h"

#include "kelto/handlers.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 7 || (std::strcmp(argv[6], "on") != 0 && std::strcmp(argv[6], "off") != 0)) {
        fprintf(stderr, "usage: chain-store-tool TEMPLATE TYPE TARGET EXECUTABLE PRIORITY on|off\n");
        return 2;
    }
    const unsigned action = std::strcmp(argv[6], "on") == 0 ? HANDLER_ACTIVATE : HANDLER_DEACTIVATE;
    return handler_create(argv[1], argv[2], argv[3], argv[4], "context", kcp_standins::kChainHook, argv[5],
                          action) == 0
               ? 0
               : 1;
}
