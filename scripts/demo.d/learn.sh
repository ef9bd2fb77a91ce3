# shellcheck shell=bash
# Learning from the users' corrections, sourced by scripts/demo.d/tour after
# the mail went through the chain. bob keeps his spam, marked, in his inbox.
# He corrects the filter with his mail client alone: a spam that scored as
# clean goes into his .Spam folder, a newsletter that the server's black
# list marked goes into a .NotSpam folder he makes. spam-learn teaches both
# to bob's own Bayes store through spamd, and a later look-alike of the spam
# then hits a Bayes rule. ivan, who kept his spam so far, now has it filed
# into his .Spam folder; the GTUBE message the hook files there as it came
# is the filter's own verdict, which spam-learn does not teach back to it.
# spam-learn --report shows both stores before and after. Needs WORK,
# MAIL_DIR, the sample panel's names and deliver from mail.sh.

readonly SPAM_LEARN=$KCP_SPAM_LEARN_PATH
readonly NOW_FILES_SPAM=ivan@example.net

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

# What spam-learn --report says of MAILNAME.
report_of() {  # MAILNAME
  spam_learn --report --mailbox "$1"
}

# Whether a report line holds COUNTS ("SPAM HAM", as bayes_counts gives
# them; "0 0" for no store, which the report says so) and says whether the
# store is USED (yes or no).
report_says() {  # LINE COUNTS USED
  local spam=${2% *} ham=${2#* } used
  [ "$3" = yes ] && used="; used;" || used="; not used yet"
  [[ $1 == *": spam $spam, ham $ham, tokens "*"$used"* ]] || { [ "$2 $3" = "0 0 no" ] && [[ $1 == *": no Bayes store;"* ]]; }
}

# The dry run's plan: bob's two corrections to learn, ivan's filed spam
# judged and not taught, nothing else to learn, nothing on standard error.
plan_as_expected() {  # PLAN ERRORS-FILE
  [ ! -s "$2" ] &&
    [ "$(grep -c "^$KEEPS_SPAM \.Spam cur/.* spam$" <<<"$1")" = 1 ] &&
    [ "$(grep -c "^$KEEPS_SPAM \.NotSpam cur/.* ham$" <<<"$1")" = 1 ] &&
    [ "$(grep -c "^$NOW_FILES_SPAM \.Spam new/.* filed$" <<<"$1")" = 1 ] &&
    [ "$(grep -c ' \(spam\|ham\)$' <<<"$1")" = 2 ]
}

has_bayes_rule() { [[ $1 == *BAYES_* ]]; }
has_no_bayes_rule() { ! has_bayes_rule "$1"; }

case_learn_corrections() {
  begin_case "$KEEPS_SPAM corrects the filter by moving two messages; spam-learn teaches them to his own Bayes store, and not the spam the filter filed for $NOW_FILES_SPAM"
  local spam_file ham_file before after ivan_before ivan_after rules_before rules_after dry_run learned_status again
  local report_before report_after ivan_report user_prefs action
  local -a dry_run_lines learn_lines
  # A small corpus cannot reach SpamAssassin's defaults of 200 spam and 200
  # ham before Bayes counts; bob's own preferences lower them, for spamd
  # (which reads them at every request) and for spam-learn --report alike.
  user_prefs=$(user_prefs_of "$KEEPS_SPAM")
  printf 'bayes_min_spam_num 1\nbayes_min_ham_num 1\n' >>"$user_prefs"
  show_file "$KEEPS_SPAM's preferences ($user_prefs), the Bayes minimums lowered:" "$user_prefs"

  deliver newsletter-bulk.eml "$KEEPS_SPAM"
  echo "    newsletter-bulk.eml to $KEEPS_SPAM: $verdict, $landed (the server black-lists *@bulk-mail.example)"
  expect "the newsletter marked as spam in $KEEPS_SPAM's inbox" [ "$verdict $landed" = "spam inbox" ]
  # A folder word of the owner's as the action: the chain's hook files spam
  # into .Spam as it came.
  action=$(mailbox_dir_of "$NOW_FILES_SPAM")/.spam-action
  echo "$FOLDER_WORD" >"$action"
  deliver gtube.eml "$NOW_FILES_SPAM"
  echo "    $NOW_FILES_SPAM's action is now the folder word '$FOLDER_WORD' ($action);"
  echo "    gtube.eml to $NOW_FILES_SPAM: $verdict, $landed"
  expect "the GTUBE message filed into $NOW_FILES_SPAM's .Spam" [ "$verdict $landed" = "spam .Spam" ]
  rules_before=$(rules_hit lookalike-again.eml "$KEEPS_SPAM")
  before=$(bayes_counts "$KEEPS_SPAM")
  ivan_before=$(bayes_counts "$NOW_FILES_SPAM")
  echo "    \$ MYSQL_UNIX_PORT=.../mysqld.sock $SPAM_LEARN --report --mailbox $KEEPS_SPAM --mailbox $NOW_FILES_SPAM"
  report_before=$(report_of "$KEEPS_SPAM")
  show_lines "      " "$report_before" "$(report_of "$NOW_FILES_SPAM")"

  spam_file=$(inbox_file_with_subject "$KEEPS_SPAM" "WIN BIG: claim your prize now!!!")
  ham_file=$(inbox_file_with_subject "$KEEPS_SPAM" "***SPAM*** garden club newsletter")
  echo "    $KEEPS_SPAM moves the prize message, which scored as clean, into .Spam,"
  echo "    and the newsletter, marked as spam, into a new folder .NotSpam."
  expect "both messages found in the inbox" [ -n "$spam_file" -a -n "$ham_file" ]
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
  ivan_after=$(bayes_counts "$NOW_FILES_SPAM")
  echo "    Bayes stores, spam and ham messages, as sa-learn --dump magic reads them:"
  echo "      $KEEPS_SPAM ($(store_dir_of "$KEEPS_SPAM")): before $before, after $after"
  echo "      $NOW_FILES_SPAM: before $ivan_before, after $ivan_after"
  echo "    \$ MYSQL_UNIX_PORT=.../mysqld.sock $SPAM_LEARN --report --mailbox $KEEPS_SPAM --mailbox $NOW_FILES_SPAM"
  report_after=$(report_of "$KEEPS_SPAM")
  ivan_report=$(report_of "$NOW_FILES_SPAM")
  show_lines "      " "$report_after" "$ivan_report"
  spam_learn --verbose 2>"$WORK/learn-again.err"
  again=$(tail -n 1 -- "$WORK/learn-again.err")
  echo "    spam-learn again: ${again}"

  rules_after=$(rules_hit lookalike-again.eml "$KEEPS_SPAM")
  echo "    A later look-alike (lookalike-again.eml) scanned for $KEEPS_SPAM hits:"
  echo "      before the lessons: $rules_before"
  echo "      after:              $rules_after"

  expect "the dry run lists the two corrections to learn and $NOW_FILES_SPAM's filed spam, and says nothing else" \
    plan_as_expected "$dry_run" "$WORK/learn-dry.err"
  expect "spam-learn exit status 0" [ "$learned_status" = 0 ]
  expect "one spam and one ham more in $KEEPS_SPAM's store" \
    [ "$after" = "$(awk '{ print $1 + 1, $2 + 1 }' <<<"$before")" ]
  expect "nothing taught to $NOW_FILES_SPAM's store" [ "$ivan_after" = "$ivan_before" ]
  expect "the report before says what sa-learn says, or that there is no store" \
    report_says "$report_before" "$before" no
  expect "the report after: $KEEPS_SPAM's counts as sa-learn's, the store used" report_says "$report_after" "$after" yes
  expect "the report after: one spam and one ham taught to $KEEPS_SPAM" contains "$report_after" "taught spam 1, ham 1"
  expect "the report after: $NOW_FILES_SPAM's counts as sa-learn's" report_says "$ivan_report" "$ivan_after" no
  expect "the report after: nothing taught to $NOW_FILES_SPAM" contains "$ivan_report" "taught spam 0, ham 0"
  expect "a second run judges nothing" contains "$again" "judged 0, learned spam 0, learned ham 0"
  expect "no Bayes rule before the lessons" has_no_bayes_rule "$rules_before"
  expect "a Bayes rule after them" has_bayes_rule "$rules_after"
  end_case
}
