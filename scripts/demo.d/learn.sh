# shellcheck shell=bash
# Learning from the users' corrections, sourced by scripts/demo.d/tour after
# the mail went through the chain. bob keeps his spam, marked, in his inbox.
# He corrects the filter with his mail client alone: a spam that scored as
# clean goes into his .Spam folder, a newsletter that the server's black
# list marked goes into a .NotSpam folder he makes. spam-learn teaches both
# to bob's own Bayes store through spamd, and a later look-alike of the spam
# then hits a Bayes rule. Needs WORK, MAIL_DIR, the sample panel's names and
# deliver from mail.sh.

readonly SPAM_LEARN=$KCP_SPAM_LEARN_PATH
# A small corpus cannot reach SpamAssassin's defaults of 200 spam and 200
# ham before Bayes counts; the demo's site settings lower them.
readonly DEMO_BAYES_SETTINGS=$KCP_STANDINS_STATE_DIR/spamassassin/demo-bayes.cf

# Runs the installed spam-learn against the demo's database server.
spam_learn() {  # ARGS...
  MYSQL_UNIX_PORT=$DBDIR/mysqld.sock "$SPAM_LEARN" "$@"
}

store_dir_of() {  # MAILNAME -> the mailbox's SpamAssassin directory
  echo "$(mailbox_dir_of "$1")/$KCP_SPAMASSASSIN_DIR_NAME"
}

# "SPAM HAM": the message counts of the mailbox's Bayes store; "0 0" when
# it has none yet.
bayes_counts() {  # MAILNAME
  local store
  store=$(store_dir_of "$1")
  if [ ! -e "$store/bayes_toks" ]; then
    echo "0 0"
    return
  fi
  HOME=$WORK sa-learn --dbpath "$store" --dump magic 2>/dev/null |
    awk '/non-token data: nspam/ { spam = $3 } /non-token data: nham/ { ham = $3 } END { print spam + 0, ham + 0 }'
}

# The rules a message hits when spamd scans it for MAILNAME, comma-separated.
rules_hit() {  # MESSAGE MAILNAME
  /usr/bin/spamc -y -u "$2" -U "$KCP_SPAMD_SOCKET" <"$MAIL_DIR/$1"
}

# The file in the mailbox's inbox (new/) whose Subject starts with SUBJECT.
inbox_file_with_subject() {  # MAILNAME SUBJECT
  local file
  for file in "$(maildir_of "$1")"/new/*; do
    [[ $(subject_of "$file") == "$2"* ]] || continue
    echo "$file"
    return 0
  done
  return 1
}

# What a mail client does when its user makes a folder and moves a message
# into it: a Maildir++ folder beside the inbox, the message renamed into
# its cur/ with the seen flag.
move_into_folder() {  # FILE MAILNAME FOLDER
  local folder
  folder=$(maildir_of "$2")/$3
  (umask 077 && mkdir -p -- "$folder"/{tmp,new,cur}) || return 1
  [ -e "$folder/maildirfolder" ] || : >"$folder/maildirfolder"
  mv -- "$1" "$folder/cur/${1##*/}:2,S"
}

has_bayes_rule() { [[ $1 == *BAYES_* ]]; }
has_no_bayes_rule() { ! has_bayes_rule "$1"; }

case_learn_corrections() {
  begin_case "$KEEPS_SPAM corrects the filter by moving two messages; spam-learn teaches them to his own Bayes store"
  local spam_file ham_file before after rules_before rules_after dry_run learned_status again
  local -a dry_run_lines learn_lines
  printf 'bayes_min_spam_num 1\nbayes_min_ham_num 1\n' >"$DEMO_BAYES_SETTINGS"
  show_file "The demo's site settings ($DEMO_BAYES_SETTINGS), then sievectl restart:" "$DEMO_BAYES_SETTINGS"
  "$KCP_SIEVECTL_DIR/$KCP_SIEVECTL_NAME" restart >/dev/null

  deliver newsletter-bulk.eml "$KEEPS_SPAM"
  echo "    newsletter-bulk.eml to $KEEPS_SPAM: $verdict, $landed (the server black-lists *@bulk-mail.example)"
  expect "the newsletter marked as spam in $KEEPS_SPAM's inbox" [ "$verdict $landed" = "spam inbox" ]
  rules_before=$(rules_hit lookalike-again.eml "$KEEPS_SPAM")
  before=$(bayes_counts "$KEEPS_SPAM")

  spam_file=$(inbox_file_with_subject "$KEEPS_SPAM" "WIN BIG: claim your prize now!!!")
  ham_file=$(inbox_file_with_subject "$KEEPS_SPAM" "***SPAM*** garden club newsletter")
  echo "    $KEEPS_SPAM moves the prize message, which scored as clean, into .Spam,"
  echo "    and the newsletter, marked as spam, into a new folder .NotSpam."
  expect "both messages found in the inbox" [ -n "$spam_file" ] && [ -n "$ham_file" ]
  move_into_folder "$spam_file" "$KEEPS_SPAM" .Spam
  move_into_folder "$ham_file" "$KEEPS_SPAM" .NotSpam

  echo "    \$ MYSQL_UNIX_PORT=.../mysqld.sock $SPAM_LEARN --dry-run"
  dry_run=$(spam_learn --dry-run 2>"$WORK/learn-dry.err")
  mapfile -t dry_run_lines <<<"$dry_run"
  show_lines "      " "${dry_run_lines[@]}"
  echo "    \$ MYSQL_UNIX_PORT=.../mysqld.sock $SPAM_LEARN --verbose"
  spam_learn --verbose 2>"$WORK/learn.err"
  learned_status=$?
  mapfile -t learn_lines <"$WORK/learn.err"
  show_lines "      " "${learn_lines[@]}"
  after=$(bayes_counts "$KEEPS_SPAM")
  echo "    $KEEPS_SPAM's Bayes store ($(store_dir_of "$KEEPS_SPAM")), spam and ham messages:"
  echo "      before: $before   after: $after"
  spam_learn --verbose 2>"$WORK/learn-again.err"
  again=$(tail -n 1 -- "$WORK/learn-again.err")
  echo "    spam-learn again: ${again}"

  rules_after=$(rules_hit lookalike-again.eml "$KEEPS_SPAM")
  echo "    A later look-alike (lookalike-again.eml) scanned for $KEEPS_SPAM hits:"
  echo "      before the lessons: $rules_before"
  echo "      after:              $rules_after"

  expect "the dry run lists the two corrections, and says nothing else" [ ! -s "$WORK/learn-dry.err" ] && \
    [ "$(grep -c "^$KEEPS_SPAM \.Spam cur/.* spam$" <<<"$dry_run") $(grep -c "^$KEEPS_SPAM \.NotSpam cur/.* ham$" <<<"$dry_run")" = "1 1" ]
  expect "spam-learn exit status 0" [ "$learned_status" = 0 ]
  expect "one spam and one ham more in $KEEPS_SPAM's store" \
    [ "$after" = "$(awk '{ print $1 + 1, $2 + 1 }' <<<"$before")" ]
  expect "a second run judges nothing" contains "$again" "judged 0, learned spam 0, learned ham 0"
  expect "no Bayes rule before the lessons" has_no_bayes_rule "$rules_before"
  expect "a Bayes rule after them" has_bayes_rule "$rules_after"
  end_case
}
