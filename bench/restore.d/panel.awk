# Generates the benchmark's panel: MAILBOXES mailboxes spread round-robin
# over DOMAINS mail domains, each mailbox with two aliases, a spam-filter
# record and three black/white list entries. Run with awk -v:
#
#   what=sql         the SQL that empties the panel tables and fills them
#                    (multi-row INSERTs in one transaction); feed it to
#                    scripts/panel-db sql
#   what=dirs        each mailbox's directory under the mailnames tree,
#                    one per line, relative (for xargs mkdir -p)
#   what=qmail       writes each mailbox's .qmail file under -v root=DIR
#                    (the directories must exist): the line of the chain at
#                    -v chain=PATH, a
#                    forward, and the old filter's line first where the
#                    filter is on (the restore removes it on the first run)
#   what=expected    "name value" lines: what a correct restore produces
#
# Mailbox k (1-based) is user<k> in domain<d>.test, d = (k - 1) % DOMAINS + 1,
# with aliases user<k>-a and user<k>-b. Its filter is on for odd k; its
# record keeps spam for k % 4 != 0 (deletes it otherwise) and has its lists
# applied ("preferences" true) for k % 3 == 0.
BEGIN {
  if (mailboxes < 1 || domains < 1 || what == "") {
    print "panel.awk: set mailboxes, domains and what" > "/dev/stderr"
    exit 2
  }
  if (what == "sql") sql()
  else if (what == "dirs") dirs()
  else if (what == "qmail") qmail()
  else if (what == "expected") expected()
  else { print "panel.awk: unknown what=" what > "/dev/stderr"; exit 2 }
}

function domain_of(k) { return (k - 1) % domains + 1 }
function domain_name(d) { return sprintf("domain%03d.test", d) }
function filter_on(k) { return k % 2 == 1 }
function lists_applied(k) { return k % 3 == 0 }

# Multi-row INSERT in chunks: rows(TABLE-AND-COLUMNS, VALUES) appends one
# row; flush() ends the statement.
function row(head, values) {
  if (head != current_head || chunk_rows >= 1000) flush()
  if (chunk_rows == 0) { printf "INSERT INTO %s VALUES\n(%s)", head, values; current_head = head }
  else printf ",\n(%s)", values
  chunk_rows++
}
function flush() {
  if (chunk_rows > 0) print ";"
  chunk_rows = 0
  current_head = ""
}

function sql(   d, k, id, pref) {
  print "SET FOREIGN_KEY_CHECKS = 0;"
  print "TRUNCATE TABLE spamfilter_preferences; TRUNCATE TABLE spamfilter; TRUNCATE TABLE mail_aliases;"
  print "TRUNCATE TABLE mail; TRUNCATE TABLE DomainServices; TRUNCATE TABLE dom_param; TRUNCATE TABLE domains;"
  print "TRUNCATE TABLE misc; TRUNCATE TABLE Components; TRUNCATE TABLE Parameters;"
  print "SET FOREIGN_KEY_CHECKS = 1;"
  print "START TRANSACTION;"
  for (d = 1; d <= domains; d++) row("domains (id, name)", d ", '" domain_name(d) "'")
  for (d = 1; d <= domains; d++) row("DomainServices (dom_id, type)", d ", 'mail'")
  for (k = 1; k <= mailboxes; k++)
    row("mail (id, mail_name, dom_id, spamfilter)",
        k ", 'user" k "', " domain_of(k) ", '" (filter_on(k) ? "true" : "false") "'")
  for (k = 1; k <= mailboxes; k++) {
    row("mail_aliases (mn_id, alias)", k ", 'user" k "-a'")
    row("mail_aliases (mn_id, alias)", k ", 'user" k "-b'")
  }
  # Record 1 is the server-wide one; mailbox k has record k + 1.
  row("spamfilter (id, username, preferences, reject_spam)", "1, '*@*', 'true', 'false'")
  for (k = 1; k <= mailboxes; k++)
    row("spamfilter (id, username, preferences, reject_spam)",
        (k + 1) ", 'user" k "@" domain_name(domain_of(k)) "', '" (lists_applied(k) ? "true" : "false") "', '" \
        (k % 4 == 0 ? "true" : "false") "'")
  pref = "spamfilter_preferences (spamfilter_id, preference, value)"
  row(pref, "1, 'required_score', '7'")
  row(pref, "1, 'rewrite_header', 'subject ***SPAM***'")
  row(pref, "1, 'blacklist_from', '*@spam.example'")
  for (k = 1; k <= mailboxes; k++) {
    id = k + 1
    row(pref, id ", 'required_score', '" (4 + k % 3) "'")
    row(pref, id ", 'rewrite_header', 'subject [SPAM]'")
    row(pref, id ", 'blacklist_from', '*@spam" k ".test'")
    row(pref, id ", 'blacklist_from', 'offers@bulk.test'")
    row(pref, id ", 'whitelist_from', 'friend" k "@partner.test'")
  }
  row("misc (param, val)", "'spamfilter_enabled', 'true'")
  row("misc (param, val)", "'spamfilter_use_mailuser_prefs', 'true'")
  row("misc (param, val)", "'spamfilter_max_children', '5'")
  row("Components (name, version)", "'kcp-spamassassin', '4.0.1'")
  flush()
  print "COMMIT;"
}

function mailbox_dir(k) { return domain_name(domain_of(k)) "/user" k }

function dirs(   k) {
  for (k = 1; k <= mailboxes; k++) print mailbox_dir(k)
}

function qmail(   k, file) {
  if (root == "" || chain == "") {
    print "panel.awk: set root and chain for what=qmail" > "/dev/stderr"
    exit 2
  }
  for (k = 1; k <= mailboxes; k++) {
    file = root "/" mailbox_dir(k) "/.qmail"
    if (filter_on(k)) print "| /usr/bin/kcp-spamc -u user" k > file
    print "|" chain > file
    print "&user" k "@backup.test" > file
    close(file)
  }
}

function expected(   k, on, applied) {
  for (k = 1; k <= mailboxes; k++) {
    if (filter_on(k)) on++
    if (lists_applied(k)) applied++
  }
  # Three handlers per mailbox (the mailbox and its two aliases), active
  # where the mailbox's filter is on.
  print "handlers", 3 * mailboxes
  print "active", 3 * on
  # One settings run per record (the server-wide one included), one run
  # per list entry of the records whose lists apply, and the restart.
  print "sievectl", 1 + mailboxes + 3 * applied + 1
}
