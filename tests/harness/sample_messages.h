// Messages with a known verdict from a stock spamd: a short friendly note
// with full headers is ham, the GTUBE test string makes a message spam.
#pragma once

#include <string>

namespace kcptest {

inline const std::string kHamMessage =
    "From: Alice Example <alice@example.net>\n"
    "To: user@example.com\n"
    "Subject: lunch on friday\n"
    "Date: Fri, 11 Dec 2026 10:00:00 +0000\n"
    "Message-ID: <lunch-42@example.net>\n"
    "\n"
    "Hi, shall we meet for lunch on Friday at noon?\n"
    "Alice\n";

inline const std::string kGtubeMessage =
    "From: Spammer <spam@example.org>\n"
    "To: user@example.com\n"
    "Subject: you have won\n"
    "Date: Fri, 11 Dec 2026 10:00:00 +0000\n"
    "Message-ID: <gtube-1@example.org>\n"
    "\n"
    "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\n";

}  // namespace kcptest
