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
#   what=corpus    -v spam=N -v ham=M -v variety=V -v root=DIR: N spam and
#                  M ham messages for sa-learn, one file each in DIR/spam and
#                  DIR/ham (which must exist): 30 words each from a
#                  vocabulary of 8 x V words per class (no word of one class
#                  in the other), so that the store they fill stays small
#   what=stores    -v kinds=K: one line per mailbox, "ADDRESS KIND LOWERED
#                  DIR": the kind of store it gets, (k - 1) % K, whether its
#                  user_prefs lowers the Bayes minimums (k % 5 = 0), and its
#                  SpamAssassin directory relative to the mailnames tree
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
  else if (what == "corpus") corpus()
  else if (what == "stores") stores()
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

# Short messages from a small vocabulary: the words repeat from message to
# message, so 1 000 messages make a store of some hundred kilobytes, not of
# megabytes. Spam and ham have no word in common, as a store that learned
# something would have it.
function corpus(   t, j, n, i, class, file, seed, body) {
  if (variety < 1 || root == "") {
    print "panel.awk: corpus needs variety and root" > "/dev/stderr"
    exit 2
  }
  split("offer prize lottery pharmacy coupon loan winner casino", vocabulary_spam, " ")
  split("garden meeting invoice travel ticket report recipe concert", vocabulary_ham, " ")
  for (t = 1; t <= 2; t++) {
    class = t == 1 ? "spam" : "ham"
    n = t == 1 ? spam : ham
    for (j = 1; j <= n; j++) {
      file = root "/" class "/" j
      seed = j * 7919 + t * 104729
      body = ""
      for (i = 1; i <= 30; i++) {
        seed = (seed * 1103515245 + 12345) % 2147483648
        body = body (i == 1 ? "" : (i % 10 == 1 ? "\n" : " ")) \
          (t == 1 ? vocabulary_spam[int(seed / 65536) % 8 + 1] : vocabulary_ham[int(seed / 65536) % 8 + 1]) \
          (int(seed / 16) % variety)
      }
      printf "From: Sender %d <sender%d@example.net>\nTo: someone@example.com\nSubject: %s %d\n" \
        "Message-ID: <store-%s-%d@example.net>\nDate: Fri, 11 Dec 2026 10:00:00 +0000\n\n%s\n",
        j % 20, j % 20, t == 1 ? "Offer" : "Notes", j % 30, class, j, body > file
      close(file)
    }
  }
}

function stores(   k) {
  if (kinds < 1) {
    print "panel.awk: stores needs kinds" > "/dev/stderr"
    exit 2
  }
  for (k = 1; k <= mailboxes; k++)
    print "user" k "@" domain_name(domain_of(k)), (k - 1) % kinds, (k % 5 == 0 ? 1 : 0), mailbox_dir(k) "/.spamassassin"
}
