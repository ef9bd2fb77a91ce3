// Asking the running spamd whether it accepts learning, without teaching
// it anything: a TELL request that both sets and removes the local
// database, which spamd answers with "TELL commands are not enabled" when
// it runs without --allow-tell, and otherwise refuses as a protocol error
// before it reads a message. spamc's exit status cannot tell these apart
// from a message it could not send (74 for both).
#pragma once

#include <string>

enum class SpamdTell {
    accepts,     // spamd answered and takes TELL commands
    refuses,     // spamd answered that TELL commands are not enabled
    down,        // nothing listens on the socket, or there is none
    unknown,     // no answer that says either (a timeout, a reset)
};

// Connects to spamd's socket at socket_path and asks, for user (spamd
// switches to that user's configuration before it looks at the request).
// Waits at most a few seconds for the answer.
SpamdTell spamd_tell_probe(const char *socket_path, const std::string &user);
