// Filing a message into the mailbox's Spam Maildir folder.
#pragma once

// Writes "<kMailnamesDir>/<domain>/<local>/Maildir/.Spam" for mailname
// (split at its first at sign) into buf of size bytes. 0 on success; -1,
// logged, when the path does not fit or when the local part or the domain
// cannot be one path component (missing at sign, empty, "/" inside, "." or
// "..", longer than 255 characters): no path outside the mailnames tree can
// come out of it.
int spam_folder_path(char *buf, unsigned size, const char *mailname);

// 1 when folder (a path from spam_folder_path) stays inside its mailbox
// directory, and that inside the mail names directory, once symbolic links
// are followed; also when it does not exist (deliverquota then refuses it).
// 0, logged, when it leads elsewhere, also through a dangling link:
// deliverquota follows links and would file the message wherever a link
// planted in a mailbox points.
int spam_folder_inside_mailbox(const char *folder);

// Runs deliverquota into folder with fd_in as its standard input, from that
// descriptor's current position, and waits for it. 0 when it stored the
// message (exit code 0); -1, logged, otherwise. When it could not be
// started or did not end by itself, the chain also reads "LOG some errors
// occured. See log for details" on standard error.
int deliver_to_spam_folder(int fd_in, const char *folder);
