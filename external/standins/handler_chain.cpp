// The mail handler chain stand-in's program: see chain.h.
#include "chain.h"

#include "kelto/log.h"


namespace {

constexpr char kSyslogIdent[] = "handler_chain";

}  // namespace

int main(int argc, char **argv)
{
    // Syslog like every mail program, and a copy on standard error, which
    // qmail-local keeps as the delivery's report.
    log_init(nullptr, 0, LOG_MAIL, LOG_PERROR, kSyslogIdent);
    if (argc != 2) {
        kelto_log(LOG_ERR, "usage: %s RECIPIENT < message", kcp_standins::kChainPath);
        return kcp_standins::kQmailTryLater;
    }
    return kcp_standins::chain_run(argv[1]);
}
