# Generates the learning benchmark's panels: MAILBOXES mailboxes spread
# round-robin over DOMAINS mail domains, every filter on. Run with awk -v:
#
#   what=sql       the SQL that empties the panel tables and fills them
#                  (multi-row INSERTs in one transaction); feed it to
#                  scripts/panel-db sql
#   what=dirs      each mailbox's directories, relative to the mailnames
#                  tree, one a line (for xargs mkdir -p): the Maildir with
#                  .Spam and .NotSpam, and the SpamAssassin directory
#   what=files     -v per_mailbox=N: N names of empty message files in each
#                  mailbox's .Spam/cur, relative, one a line (for xargs touch)
#   what=messages  -v per_mailbox=N -v root=DIR: writes N corrections into
#                  each mailbox under DIR (the directories must exist), the
#                  first half into .Spam/cur as the filter passed them as
#                  clean (X-Spam-Status: No), the rest into
#                  .NotSpam/cur, each a message of its own words; prints
#                  "TYPE ADDRESS FILE" per message, FILE as spam-learn
#                  finds it at -v inside=DIR (the learn-loop's list)
#
# Mailbox k (1-based) is user<k> in domain<d>.test, d = (k - 1) % DOMAINS + 1.
BEGIN {
  if (mailboxes < 1 || domains < 1 || what == "") {
    print "panel.awk: set mailboxes, domains and what" > "/dev/stderr"
    exit 2
  }
  if (what == "sql") sql()
  else if (what == "dirs") dirs()
  else if (what == "files") files()
  else if (what == "messages") messages()
  else { print "panel.awk: unknown what=" what > "/dev/stderr"; exit 2 }
}

function domain_of(k) { return (k - 1) % domains + 1 }
function domain_name(d) { return sprintf("domain%03d.test", d) }
function mailbox_dir(k) { return domain_name(domain_of(k)) "/user" k }

function flush_insert(head, values) {
  if (values != "") print "INSERT INTO " head " VALUES " values ";"
}

function sql(   k, d, values, n) {
  print "SET autocommit = 0;"
  print "DELETE FROM mail; DELETE FROM DomainServices; DELETE FROM domains;"
  for (d = 1; d <= domains; d++) {
    values = values (values == "" ? "" : ", ") sprintf("(%d, '%s')", d, domain_name(d))
  }
  flush_insert("domains (id, name)", values)
  values = ""
  for (d = 1; d <= domains; d++) values = values (values == "" ? "" : ", ") sprintf("(%d, 'mail')", d)
  flush_insert("DomainServices (dom_id, type)", values)
  values = ""; n = 0
  for (k = 1; k <= mailboxes; k++) {
    values = values (values == "" ? "" : ", ") sprintf("(%d, 'user%d', %d, 'true')", k, k, domain_of(k))
    if (++n == 1000) { flush_insert("mail (id, mail_name, dom_id, spamfilter)", values); values = ""; n = 0 }
  }
  flush_insert("mail (id, mail_name, dom_id, spamfilter)", values)
  print "COMMIT;"
}

function dirs(   k, dir, folder, f, s) {
  split("Maildir Maildir/.Spam Maildir/.NotSpam", folder, " ")
  for (k = 1; k <= mailboxes; k++) {
    dir = mailbox_dir(k)
    print dir "/.spamassassin"
    for (f = 1; f <= 3; f++) for (s = 1; s <= 3; s++) print dir "/" folder[f] "/" substr("newcurtmp", 3 * s - 2, 3)
  }
}

function files(   k, j) {
  for (k = 1; k <= mailboxes; k++)
    for (j = 1; j <= per_mailbox; j++) printf "%s/Maildir/.Spam/cur/1765%06d.M%dP%d.bench:2,S\n", mailbox_dir(k), j, j, k
}

# Words no two messages share, so that each teaches the store something new.
function words(k, j, n,   i, out, seed) {
  seed = k * 7919 + j * 104729
  for (i = 1; i <= n; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648
    out = out (i == 1 ? "" : (i % 12 == 0 ? "\n" : " ")) base[int(seed / 65536) % 16 + 1] (int(seed / 16) % 99991)
  }
  return out
}

function messages(   k, j, type, folder, name, path) {
  split("offer prize garden meeting invoice travel ticket report lottery pharmacy coupon recipe " \
        "concert budget loan holiday", base, " ")
  for (k = 1; k <= mailboxes; k++) {
    for (j = 1; j <= per_mailbox; j++) {
      type = j <= per_mailbox / 2 ? "spam" : "ham"
      folder = type == "spam" ? ".Spam" : ".NotSpam"
      name = sprintf("1766%06d.M%dP%d.bench:2,S", j, j, k)
      path = mailbox_dir(k) "/Maildir/" folder "/cur/" name
      printf "From: Sender %d <sender%d@example.net>\nTo: user%d@%s\nSubject: %s\n", j, j, k,
        domain_name(domain_of(k)), words(k, j, 4) > (root "/" path)
      # A spam the filter missed carries its verdict "No"; it is that which
      # makes it a correction.
      if (type == "spam") print "X-Spam-Status: No, score=1.2 required=5.0" > (root "/" path)
      printf "Message-ID: <bench-%d-%d@example.net>\nDate: Fri, 11 Dec 2026 10:00:00 +0000\n\n%s\n", k, j,
        words(k, j + 1000, 240) > (root "/" path)
      close(root "/" path)
      print type, "user" k "@" domain_name(domain_of(k)), inside "/" path
    }
  }
}
