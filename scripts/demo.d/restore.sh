# shellcheck shell=bash
# The restore's cases, sourced by scripts/demo.d/tour: the installed
# spam-restore runs against the sample panel database (panel.sql) on the
# demo's private MariaDB server, with the stand-ins of sievectl and hooksync
# recording every command they accept. Needs DBDIR, WORK and the sample
# panel's names from the tour, and lib/cases.sh and lib/panel.sh.

readonly RESTORE=$KCP_SPAM_RESTORE_PATH
readonly SIEVECTL=$KCP_SIEVECTL_DIR/$KCP_SIEVECTL_NAME
readonly SIEVECTL_JOURNAL=$KCP_STANDINS_STATE_DIR/sievectl.journal
readonly HOOKSYNC_JOURNAL=$KCP_STANDINS_STATE_DIR/hooksync.journal
readonly COMMAND_WIDTH=72  # longer command lines are wrapped

# ------------------------------------------------------------ helpers

# The commands recorded in the stand-in's JOURNAL (a JSON array of the
# arguments per line), one a line, as a shell would read them: arguments
# with other characters than these are single-quoted. With a WIDTH, each
# command is numbered and wrapped at argument boundaries with " \".
journal_commands() {  # JOURNAL [WIDTH]
  [ -f "$1" ] || return 0
  perl -MJSON::PP -e '
    my ($file, $width) = @ARGV;
    open(my $in, "<", $file) or die "$file: $!\n";
    my $number = 0;
    while (my $entry = <$in>) {
      my @words = map { m{^[A-Za-z0-9@%+=:,./_-]+$} ? $_ : "\x27" . s/\x27/\x27\\\x27\x27/gr . "\x27" }
                  @{ decode_json($entry) };
      if (!$width) { print join(" ", @words), "\n"; next; }
      my $line = sprintf("%2d  %s", ++$number, shift @words);
      for my $word (@words) {
        if (length($line) + 1 + length($word) > $width) {
          print "$line \\\n";
          $line = "        $word";
        } else {
          $line .= " $word";
        }
      }
      print "$line\n";
    }' "$1" "${2:-0}"
}

journal_count() {  # JOURNAL -> the number of commands recorded
  if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# The settings command line of MAILNAME among sievectl_lines (empty if none).
settings_of() {  # MAILNAME
  local line
  for line in "${sievectl_lines[@]}"; do
    [[ $line == "sievectl --mailname $1 "* ]] && { echo "$line"; return 0; }
  done
}

# The mail names the settings commands were about, in order, on one line.
settings_mailnames() {
  local line names=()
  for line in "${sievectl_lines[@]}"; do
    [[ $line =~ ^sievectl\ --mailname\ ([^ ]+) ]] && names+=("${BASH_REMATCH[1]}")
  done
  echo "${names[*]}"
}

last_error_line() {
  local count=${#restore_err[@]}
  [ "$count" -eq 0 ] || echo "${restore_err[count - 1]}"
}

last_sievectl_line() {
  local count=${#sievectl_lines[@]}
  [ "$count" -eq 0 ] || echo "${sievectl_lines[count - 1]}"
}

list_command_count() {
  local line count=0
  for line in "${sievectl_lines[@]}"; do
    [[ $line == "$SIEVECTL --add-to-"* ]] && count=$((count + 1))
  done
  echo "$count"
}

contains() {  # TEXT WORDS: TEXT holds WORDS
  [[ $1 == *"$2"* ]]
}

# The recipients of the rows of spam_handler_rows whose activity is ACTIVE
# ("yes"/"no"), sorted, on one line.
recipients_where_active() {  # ACTIVE
  printf '%s\n' "${handler_rows[@]}" | awk -F'\t' -v a="$1" '$3 == a { print $1 }' | sort | xargs
}

sorted_words() {  # WORD... -> the words sorted, on one line
  printf '%s\n' "$@" | sort | xargs
}

executables_all_hook() {
  local row
  for row in "${handler_rows[@]}"; do
    [ "${row##*$'\t'}" = "$SPAM_HOOK" ] || return 1
  done
}

no_handler_for() {  # RECIPIENT
  ! printf '%s\n' "${handler_rows[@]}" | cut -f1 | grep -qxF -- "$1"
}

file_is() {  # FILE TEXT: FILE holds exactly TEXT
  cmp -s -- "$1" <(printf '%s' "$2")
}

spamd_answers() {
  spamc -U "$KCP_SPAMD_SOCKET" -K >/dev/null 2>&1
}

show_file() {  # TITLE FILE: the file's lines indented, or why there are none
  echo "    $1"
  if [ -f "$2" ]; then
    sed 's/^/      /' -- "$2"
  else
    echo "      (no such file)"
  fi
}

# ------------------------------------------------------------ before the cases

show_panel_database() {
  echo "The sample panel database (scripts/demo.d/panel.sql), its mailboxes:"
  printf '  %-30s %-7s %-12s %s\n' mailbox filter "spam record" aliases
  "$DEMO_DIR/../panel-db" sql "$DBDIR" "
    SELECT CONCAT(m.mail_name, '@', d.name) AS mailbox,
           IF(m.spamfilter = 'true', 'on', 'off') AS filter,
           IF(s.id IS NULL, '(none)', IF(s.reject_spam = 'true', 'delete', 'save')) AS spam,
           IFNULL(GROUP_CONCAT(a.alias ORDER BY a.id SEPARATOR ', '), '') AS aliases,
           IF(EXISTS (SELECT 1 FROM DomainServices x WHERE x.dom_id = d.id AND x.type = 'mail'),
              '', '(domain without mail service)') AS note
    FROM mail m JOIN domains d ON d.id = m.dom_id
      LEFT JOIN spamfilter s ON s.username = CONCAT(m.mail_name, '@', d.name)
      LEFT JOIN mail_aliases a ON a.mn_id = m.id
    GROUP BY m.id ORDER BY m.id" |
    awk -F'\t' 'NR > 1 {
      line = sprintf("  %-30s %-7s %-12s %s", $1, $2, $3, $4 ($4 != "" && $5 != "" ? " " : "") $5)
      sub(/ +$/, "", line)
      print line
    }'
}

# ------------------------------------------------------------ the cases

# A listing of the panel server's trees: every entry with its owner, mode,
# size, modification time, link target and, for a file, its checksum. The
# lock directory is left out: a dry run takes the run lock too (it must not
# preview a state another run is half-way through changing), and lock files
# stay in that directory once made, as all of the panel's do.
server_listing() {
  find "$KCP_PANEL_ETC_DIR" "$KCP_PRODUCT_ROOT" "$KCP_QMAIL_ROOT" "$KCP_PANEL_LIB_DIR" "$KCP_STANDINS_STATE_DIR" \
    -printf '%p %U:%G %m %s %T@ %l\n' 2>/dev/null | sort
  find "$KCP_PANEL_ETC_DIR" "$KCP_PRODUCT_ROOT" "$KCP_QMAIL_ROOT" "$KCP_STANDINS_STATE_DIR" -type f \
    -exec md5sum {} + 2>/dev/null | sort
}

case_dry_run() {
  begin_case "spam-restore --dry-run prints every change it would make and changes nothing"
  local before after status
  before=$(server_listing)
  MYSQL_UNIX_PORT=$DBDIR/mysqld.sock "$RESTORE" --dry-run >"$WORK/dry-run.out" 2>"$WORK/dry-run.err"
  status=$?
  after=$(server_listing)
  echo "    \$ MYSQL_UNIX_PORT=.../mysqld.sock $RESTORE --dry-run"
  echo "    exit status $status; $(wc -l <"$WORK/dry-run.out") lines of changes it would make, the first ones:"
  head -n 8 -- "$WORK/dry-run.out" | cut -c1-100 | sed 's/^/      /'
  echo "    files, owners, modes and contents of the server's trees before and after: $(
    [ "$before" = "$after" ] && echo "the same" || echo "DIFFERENT:")"
  diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -n 10 | sed 's/^/      /'

  expect "exit status 0" [ "$status" = 0 ]
  expect "a sievectl command line among the changes" grep -q "sievectl" "$WORK/dry-run.out"
  expect "nothing changed on the server" [ "$before" = "$after" ]
  end_case
}

case_restore_run() {
  begin_case "spam-restore --verbose sends the settings and lists of the panel database to sievectl"
  local offset
  offset=$(log_offset)
  MYSQL_UNIX_PORT=$DBDIR/mysqld.sock "$RESTORE" --verbose >"$WORK/restore.out" 2>"$WORK/restore.err"
  restore_status=$?
  collect_log "$offset"
  # print_error's reports end in blank lines; they are left out here.
  mapfile -t restore_out < <(grep -v '^$' "$WORK/restore.out")
  mapfile -t restore_err < <(grep -v '^$' "$WORK/restore.err")
  mapfile -t sievectl_lines < <(journal_commands "$SIEVECTL_JOURNAL")

  echo "    \$ MYSQL_UNIX_PORT=.../mysqld.sock $RESTORE --verbose"
  echo "    exit status $restore_status"
  echo "    standard output:"
  show_lines "      " "${restore_out[@]}"
  echo "    standard error:"
  show_lines "      " "${restore_err[@]}"
  echo "    syslog:"
  show_lines "      " "${log_lines[@]}"
  echo "    sievectl command lines, from the stand-in's journal:"
  journal_commands "$SIEVECTL_JOURNAL" "$COMMAND_WIDTH" | sed 's/^/    /'
  echo "    hooksync \"refresh\" runs: $(journal_count "$HOOKSYNC_JOURNAL")"

  expect "exit status 0" [ "$restore_status" = 0 ]
  expect "nothing logged" no_log_lines
  expect "the server-wide settings first, with the switches from misc" \
    contains "${sievectl_lines[0]:-}" "sievectl start --enable-server-configs --enable-user-configs --max-children 2 "
  expect "settings for ${MAILBOXES_WITH_SETTINGS[*]} in this order (no others have a record)" \
    [ "$(settings_mailnames)" = "${MAILBOXES_WITH_SETTINGS[*]}" ]
  expect "$DELETES_SPAM deletes spam" contains "$(settings_of "$DELETES_SPAM")" "--enable-mailname --action delete "
  expect "$KEEPS_SPAM keeps spam" contains "$(settings_of "$KEEPS_SPAM")" "--enable-mailname --action save "
  expect "$FILTER_OFF has the filter off" contains "$(settings_of "$FILTER_OFF")" "--disable-mailname"
  expect "$LIST_ENTRIES list commands, one per entry of a record whose lists are on" \
    [ "$(list_command_count)" = "$LIST_ENTRIES" ]
  expect "the restart last" [ "$(last_sievectl_line)" = "$SIEVECTL restart" ]
  expect "the handler store refreshed" [ "$(journal_count "$HOOKSYNC_JOURNAL")" -gt 0 ]
  expect "a summary last on standard error" contains "$(last_error_line)" "summary: "
  end_case
}

case_restore_spamassassin() {
  begin_case "What sievectl made of it: SpamAssassin's site settings and each mailbox's user_prefs, and spamd"
  local prefs
  show_file "$SITE_SETTINGS (server-wide):" "$SITE_SETTINGS"
  for mailbox in "$DELETES_SPAM" "$STRICT"; do
    show_file "$(user_prefs_of "$mailbox"):" "$(user_prefs_of "$mailbox")"
    show_file "$(mailbox_dir_of "$mailbox")/.spam-action:" "$(mailbox_dir_of "$mailbox")/.spam-action"
  done
  echo "    spamd answers on $KCP_SPAMD_SOCKET: $(spamd_answers && echo yes || echo no)"

  prefs=$(user_prefs_of "$DELETES_SPAM")
  expect "$DELETES_SPAM's own score" grep -qx "required_score 7" "$prefs"
  expect "$DELETES_SPAM's white list" grep -qx "whitelist_from boss@partner.example" "$prefs"
  expect "the server's black list in the site settings" grep -qx "blacklist_from \*@bulk-mail.example" \
    "$SITE_SETTINGS"
  expect "$STRICT's strict score" grep -qx "required_score 2" "$(user_prefs_of "$STRICT")"
  expect "spamd answers" spamd_answers
  end_case
}

case_restore_registry() {
  begin_case "The mail handler registry it built: a spam handler per mailbox and alias, active where the filter is on"
  local row fields
  mapfile -t handler_rows < <(spam_handler_rows)
  printf '    %-24s %-16s %-7s %s\n' recipient handler active executable
  for row in "${handler_rows[@]}"; do
    IFS=$'\t' read -r -a fields <<<"$row"
    printf '    %-24s %-16s %-7s %s\n' "${fields[@]}"
  done

  expect "active for $(sorted_words "${FILTER_ON_RECIPIENTS[@]}")" \
    [ "$(recipients_where_active yes)" = "$(sorted_words "${FILTER_ON_RECIPIENTS[@]}")" ]
  expect "inactive for $(sorted_words "${FILTER_OFF_RECIPIENTS[@]}") only" \
    [ "$(recipients_where_active no)" = "$(sorted_words "${FILTER_OFF_RECIPIENTS[@]}")" ]
  expect "none for $NOT_A_MAIL_USER, whose domain has no mail service" no_handler_for "$NOT_A_MAIL_USER"
  expect "every executable is the spam hook $SPAM_HOOK" executables_all_hook
  end_case
}

# Reads the restore's output that case_restore_run kept.
case_restore_qmail() {
  begin_case "The .qmail files: the old filter's lines removed, the other lines kept"
  local missing reports
  missing="Unable to open file $(qmail_of "$NOT_ON_DISK"): No such file or directory"
  mapfile -t reports < <(grep -F .qmail "$WORK/restore.out")
  echo "    $(qmail_of "$DELETES_SPAM") before:"
  printf '%s' "$OLD_FILTER_QMAIL" | sed 's/^/      /'
  show_file "after:" "$(qmail_of "$DELETES_SPAM")"
  echo "    $NOT_ON_DISK has no mailbox on disk yet; the restore's report:"
  show_lines "      " "${reports[@]}"

  expect "the line with \"kcp-spamc\" gone, the others kept in order" \
    file_is "$(qmail_of "$DELETES_SPAM")" "$QMAIL"
  expect "the .qmail of $KEEPS_SPAM unchanged" file_is "$(qmail_of "$KEEPS_SPAM")" "$QMAIL"
  expect "the missing .qmail of $NOT_ON_DISK reported, and no other" [ "${reports[*]}" = "$missing" ]
  end_case
}
