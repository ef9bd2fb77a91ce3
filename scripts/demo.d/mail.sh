# shellcheck shell=bash
# Mail through the chain, sourced by scripts/demo.d/tour: after the restore,
# a small corpus goes to the sample panel's mailboxes the way qmail-local
# delivers it, through the mailbox's .qmail line "| <chain> RECIPIENT". The
# chain stand-in runs the active handlers that the restored registry names
# (the spam hook, with the real spamc against the spamd that sievectl
# started on the restored configuration), then delivers with the real
# deliverquota. Needs WORK, MAIL_DIR and the sample panel's names from the
# tour, and lib/cases.sh and lib/panel.sh.

readonly CHAIN=$KCP_CHAIN_PATH
readonly QMAIL_DELIVERED=99 QMAIL_DEFERRED=111

# One delivery a line: message file (in MAIL_DIR), recipient, and what must
# happen: the verdict the hook's audit line gives ("not filtered" when the
# chain runs no spam handler) and where the message lands.
readonly DELIVERIES=(
  "ham.eml                   alice@example.com clean        inbox"
  "gtube.eml                 alice@example.com spam         dropped"
  "blacklisted.eml           alice@example.com spam         dropped"
  "gtube.eml                 bob@example.com   spam         inbox"
  "lookalike.eml             bob@example.com   clean        inbox"
  "gtube.eml                 carol@example.com not-filtered inbox-unchanged"
  "gtube.eml                 dave@example.org  spam         .Spam"
  "lookalike-whitelisted.eml erin@example.org  clean        inbox"
  "lookalike.eml             erin@example.org  spam         inbox"
  "blacklisted.eml           gina@example.net  spam         dropped"
  "blacklisted.eml           hugo@example.net  not-filtered inbox-unchanged"
  "gtube.eml                 ivan@example.net  spam         inbox"
)

# ------------------------------------------------------------ one delivery

new_files() {  # DIR -> its file names, one a line
  [ -d "$1" ] && ls -1 -- "$1"
  return 0
}

# The file that appeared in DIR since BEFORE (a listing), or nothing.
appeared() {  # DIR BEFORE
  comm -13 <(printf '%s\n' "$2" | grep -v '^$') <(new_files "$1") | head -n 1
}

# deliver MESSAGE RECIPIENT: runs the chain; sets status, verdict, landed
# and landed_file (the delivered file, if any).
deliver() {
  local message=$1 recipient=$2 maildir inbox_before spam_before offset file
  maildir=$(maildir_of "$recipient")
  inbox_before=$(new_files "$maildir/new")
  spam_before=$(new_files "$maildir/.Spam/new")
  offset=$(log_offset)
  "$CHAIN" "$recipient" <"$MAIL_DIR/$message" >/dev/null 2>"$WORK/chain.err"
  status=$?
  collect_log "$offset"
  verdict=not-filtered
  local line
  for line in "${log_lines[@]}"; do
    [[ $line =~ ^spam_hook\[[0-9]+\]:\ recipient=$recipient\ verdict=([a-z]+) ]] && verdict=${BASH_REMATCH[1]}
  done
  landed=dropped landed_file=
  if [ "$status" != "$QMAIL_DELIVERED" ]; then
    landed="deferred ($status)"
  elif file=$(appeared "$maildir/new" "$inbox_before") && [ -n "$file" ]; then
    landed=inbox landed_file=$maildir/new/$file
  elif file=$(appeared "$maildir/.Spam/new" "$spam_before") && [ -n "$file" ]; then
    landed=.Spam landed_file=$maildir/.Spam/new/$file
  fi
}

subject_of() {  # FILE -> its Subject header's value
  [ -n "$1" ] && sed -n 's/^Subject: //p;/^$/q' -- "$1" | head -n 1
}

# ------------------------------------------------------------ the case

case_mail_through_the_chain() {
  begin_case "A small corpus delivered through the handler chain, as the restored settings decide"
  local entry message recipient want_verdict want_landed row_ok subject
  printf '    %-26s %-18s %-13s %-8s %s\n' message mailbox verdict landed "subject as delivered"
  for entry in "${DELIVERIES[@]}"; do
    read -r message recipient want_verdict want_landed <<<"$entry"
    deliver "$message" "$recipient"
    subject=$(subject_of "$landed_file")
    row_ok=yes
    if [ "$verdict" != "$want_verdict" ]; then
      problems+=("$message to $recipient: verdict $want_verdict, got $verdict")
      row_ok=no
    fi
    if [ "$want_landed" = inbox-unchanged ]; then
      # An unfiltered mailbox gets the message exactly as it was sent.
      if [ "$landed" != inbox ] || ! cmp -s -- "$landed_file" "$MAIL_DIR/$message"; then
        problems+=("$message to $recipient: in the inbox unchanged, got $landed")
        row_ok=no
      fi
    elif [ "$landed" != "$want_landed" ]; then
      problems+=("$message to $recipient: landed in $want_landed, got $landed")
      row_ok=no
    fi
    printf '    %-26s %-18s %-13s %-8s %s%s\n' "$message" "$recipient" "$verdict" "$landed" "$subject" \
      "$([ "$row_ok" = yes ] || echo "   <- NOT AS EXPECTED")"
  done
  echo "    (dropped: the mailbox deletes spam; .Spam: spam filed into the mailbox's Spam folder)"

  expect "the spool directory empty" spool_is_empty
  end_case
}

spool_is_empty() { [ -z "$(ls -A -- "$SPOOL")" ]; }
