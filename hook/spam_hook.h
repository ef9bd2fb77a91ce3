// The hook's main flow, kept out of main() so that tests can reach it.
#pragma once

// Process contract with the mail handler chain:
//   argv[1]  action word for spam: "save", "delete", or any other word (file
//            it into the Spam folder of argv[3])
//   argv[3]  the mailbox's mail name, read only for the Spam folder
//   DELIVERED_TO  the recipient, given to spamc as its user
//   stdin    the message (seekable for the Spam folder case)
//   stdout   on PASS only: spamc's output, unchanged
//   stderr   "PASS" or "STOP", four bytes, written last
// Returns the exit status: 0 with "PASS", 1 with "STOP", 255 on failure
// (logged to syslog, facility mail, ident "spam_hook"). Once the recipient
// is known, every run ends with one audit line at LOG_INFO (audit.h).
int spam_hook_main(int argc, char **argv);
