# shellcheck shell=bash
# The hook's cases, sourced by scripts/demo.d/tour: the demo plays the mail
# handler chain for mail to the sample panel's mailboxes. It runs what the
# registry that spam-restore built names for the recipient (the executable
# of its active spam handler, with the handler's context parameter), on a
# message file, with a real spamd, the real spamc and the real courier
# deliverquota. Needs WORK, HAM, GTUBE and the sample panel's names from the
# tour, and lib/cases.sh and lib/panel.sh.
#
# The action word is the chain's to give: "save" and "delete" for the
# mailboxes that keep or delete spam, a folder word such as "Spam" where
# the chain files spam into the Spam folder.

readonly HEADER_WIDTH=76  # longer header lines are wrapped

# ------------------------------------------------------------ running a case

# run_hook ACTION RECIPIENT MAILNAME MESSAGE: runs the executable of
# RECIPIENT's active spam handler as the mail handler chain does, with
# DELIVERED_TO=RECIPIENT and the message file on standard input. Sets
# handler, status, out (file), err (text), log_lines (array), filed (the new
# file in MAILNAME's .Spam folder, or empty), filed_count. Without an
# active handler nothing runs: the chain would not run the hook either.
run_hook() {
  local action=$1 recipient=$2 mailname=$3 message=$4 hook context before after offset
  out=$WORK/case$case_number.out
  : >"$out"
  err='' status='' filed='' filed_count=0 log_lines=()
  if ! handler=$(active_spam_handler_of "$recipient"); then
    command_line="(the registry has no active spam handler for $recipient: nothing to run)"
    problems+=("an active spam handler for $recipient")
    return
  fi
  hook=$(readlink -- "$STORE/info/$handler/executable")
  context=$(<"$STORE/info/$handler/context")
  command_line="DELIVERED_TO=$recipient $hook $action $context $mailname < ${message##*/}"
  before=$(spam_folder_files "$mailname")
  offset=$(log_offset)
  DELIVERED_TO=$recipient "$hook" "$action" "$context" "$mailname" <"$message" >"$out" 2>"$WORK/err"
  status=$?
  err=$(<"$WORK/err")
  collect_log "$offset"
  after=$(spam_folder_files "$mailname")
  mapfile -t filed_list < <(comm -13 <(echo "$before") <(echo "$after") | grep -v '^$')
  filed_count=${#filed_list[@]}
  filed=${filed_list[0]:-}
  [ -z "$filed" ] || filed=$(maildir_of "$mailname")/.Spam/new/$filed
}

# The X-Spam-* headers of the message in FILE, each unfolded and then
# wrapped at spaces to HEADER_WIDTH columns, continuation lines indented.
spam_headers() {  # FILE
  awk -v width="$HEADER_WIDTH" '
    function flush(   n, words, i, line) {
      if (header ~ /^X-Spam-/) {
        n = split(header, words, " ")
        line = words[1]
        for (i = 2; i <= n; i++) {
          if (length(line) + 1 + length(words[i]) > width) {
            print line
            line = "    " words[i]
          } else {
            line = line " " words[i]
          }
        }
        print line
      }
      header = ""
    }
    /^\r?$/ { flush(); exit }
    /^[ \t]/ { sub(/^[ \t]+/, " "); header = header $0; next }
    { flush(); header = $0 }
    END { flush() }
  ' "$1"
}

# ------------------------------------------------------------ checks

spool_is_empty() { [ -z "$(ls -A -- "$SPOOL")" ]; }
out_is_empty() { [ ! -s "$out" ]; }
out_has() { grep -qF -- "$1" "$out"; }
log_is() {  # TEXT...: the hook logged exactly these texts, in order
  local expected=("$@") i
  [ ${#log_lines[@]} -eq ${#expected[@]} ] || return 1
  for i in "${!expected[@]}"; do
    [[ ${log_lines[$i]} =~ ^spam_hook\[[0-9]+\]:\ (.*)$ ]] || return 1
    [ "${BASH_REMATCH[1]}" = "${expected[$i]}" ] || return 1
  done
}

# The outcomes that several cases share.
expect_passed_on() {
  expect "exit status 0" [ "$status" = 0 ]
  expect 'stderr "PASS"' [ "$err" = PASS ]
}

expect_stopped() {
  expect "exit status 1" [ "$status" = 1 ]
  expect 'stderr "STOP"' [ "$err" = STOP ]
  expect "nothing on stdout" out_is_empty
}

expect_clean_end() {  # a run that ended well: nothing logged, no spool file left
  expect "nothing logged" no_log_lines
  expect "an empty spool" spool_is_empty
}

# ------------------------------------------------------------ reporting

show_result() {
  local headers bytes same
  echo "    \$ $command_line"
  [ -n "$status" ] || return 0
  echo "      (spam handler $handler)"
  printf '    exit status %s, stderr "%s"\n' "$status" "$err"
  headers=$(spam_headers "$out")
  if [ -n "$headers" ]; then
    echo "    X-Spam headers added:"
    printf '      %s\n' "${headers//$'\n'/$'\n      '}"
  elif out_is_empty; then
    echo "    X-Spam headers added: none (nothing on stdout)"
  fi
  if [ "$status" = 0 ]; then
    bytes=$(stat -c %s -- "$out")
    echo "    -> passed on (stdout, $bytes bytes)"
  elif [ "$status" = 255 ]; then
    echo "    -> failed (255), syslog:"
    printf '         %s\n' "${log_lines[@]}"
  elif [ -n "$filed" ]; then
    bytes=$(stat -c %s -- "$filed")
    same=no
    cmp -s -- "$filed" "$message" && same=yes
    echo "    -> ${filed#"$(dirname "$(dirname "$(dirname "$filed")")")/"}"
    echo "       ($bytes bytes, identical to the input: $same)"
  elif [ "$status" = 1 ]; then
    echo "    -> dropped"
  else
    echo "    -> unexpected exit status $status"
  fi
  if [ "$status" != 255 ] && [ ${#log_lines[@]} -gt 0 ]; then
    echo "    syslog:"
    printf '         %s\n' "${log_lines[@]}"
  fi
}

# ------------------------------------------------------------ the cases

case_ham_save() {
  begin_case "Clean mail to $KEEPS_SPAM, who keeps spam (\"save\"): passed on, marked as checked"
  message=$HAM
  run_hook save "$KEEPS_SPAM" "$KEEPS_SPAM" "$message"
  show_result
  expect_passed_on
  expect "X-Spam-Status: No on stdout" out_has "X-Spam-Status: No"
  expect "the body on stdout" out_has "shall we meet for lunch"
  expect "nothing filed" [ "$filed_count" = 0 ]
  expect_clean_end
  end_case
}

case_spam_save() {
  begin_case "Spam (GTUBE) to $KEEPS_SPAM (\"save\"): passed on, marked as spam"
  message=$GTUBE
  run_hook save "$KEEPS_SPAM" "$KEEPS_SPAM" "$message"
  show_result
  expect_passed_on
  expect "X-Spam-Flag: YES on stdout" out_has "X-Spam-Flag: YES"
  expect "nothing filed" [ "$filed_count" = 0 ]
  expect_clean_end
  end_case
}

case_spam_delete() {
  begin_case "Spam (GTUBE) to $ALIAS, alias of $DELETES_SPAM who deletes spam (\"delete\"): dropped"
  message=$GTUBE
  run_hook delete "$ALIAS" "$DELETES_SPAM" "$message"
  show_result
  expect_stopped
  expect "nothing filed" [ "$filed_count" = 0 ]
  expect_clean_end
  end_case
}

case_spam_folder() {
  begin_case "Spam (GTUBE) to $FILES_SPAM, folder word \"Spam\": filed into the .Spam folder by deliverquota"
  message=$GTUBE
  run_hook Spam "$FILES_SPAM" "$FILES_SPAM" "$message"
  show_result
  expect_stopped
  expect "exactly one new file in .Spam/new" [ "$filed_count" = 1 ]
  expect "the filed message identical to the input" cmp -s -- "$filed" "$message"
  expect_clean_end
  end_case
}

case_missing_maildir_fails() {
  begin_case "Spam (GTUBE) to $NOT_ON_DISK, \"Spam\", whose mailbox is not on disk yet: a failure, not a loss"
  message=$GTUBE
  run_hook Spam "$NOT_ON_DISK" "$NOT_ON_DISK" "$message"
  show_result
  expect "exit status 255" [ "$status" = 255 ]
  expect "nothing on stderr" [ -z "$err" ]
  expect "nothing on stdout" out_is_empty
  expect "the two syslog lines of a failed Spam folder delivery" \
    log_is "Exiting with exit code: 75" "Unable to delivery message into Spam folder"
  expect "no Maildir created" [ ! -e "$(maildir_of "$NOT_ON_DISK")" ]
  expect "an empty spool" spool_is_empty
  end_case
}
