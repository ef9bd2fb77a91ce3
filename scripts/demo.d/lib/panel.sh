# shellcheck shell=bash
# The panel server as the demo's sandbox shows it, sourced by
# scripts/demo.d/tour: where its mailboxes and its mail handler registry
# live, and how the mail handler chain reads that registry. The places come
# from the KCP_* variables of the build's table of fixed paths, which
# scripts/demo exports.

readonly STORE=$KCP_STORE_ROOT
readonly SPOOL=$KCP_SPOOL_DIR
readonly SPAM_HOOK=$KCP_SPAM_HOOK_PATH
readonly MAILNAMES=$KCP_MAILNAMES_DIR
# The server-wide SpamAssassin settings the sievectl stand-in keeps.
readonly SITE_SETTINGS=$KCP_STANDINS_STATE_DIR/spamassassin/panel.cf
# The delivery stage and recipient kind of every spam handler.
readonly SPAM_HANDLERS_AT=$KCP_BEFORE_LOCAL_HOOK/recipient

# ------------------------------------------------------------ mailboxes

mailbox_dir_of() {  # MAILNAME -> the mailbox's directory
  local name=$1
  echo "$MAILNAMES/${name#*@}/${name%@*}"
}

maildir_of() {  # MAILNAME -> the Maildir the hook files into
  echo "$(mailbox_dir_of "$1")/$KCP_MAILDIR_NAME"
}

user_prefs_of() {  # MAILNAME -> the SpamAssassin preferences sievectl keeps for it
  echo "$(mailbox_dir_of "$1")/.spamassassin/user_prefs"
}

qmail_of() {  # MAILNAME -> the mailbox's .qmail file
  echo "$(mailbox_dir_of "$1")/.qmail"
}

# make_mailbox MAILNAME QMAIL_TEXT: an empty Maildir with its .Spam folder,
# and the .qmail file holding QMAIL_TEXT.
make_mailbox() {
  local maildir sub
  maildir=$(maildir_of "$1")
  # The mailbox's directory lets spamd's user reach the preferences that
  # sievectl keeps there; the Maildir is the owner's alone.
  mkdir -p -m 0755 -- "$(mailbox_dir_of "$1")" || return 1
  for sub in "" /.Spam; do
    (umask 077 && mkdir -p -- "$maildir$sub"/{tmp,new,cur}) || return 1
  done
  : >"$maildir/.Spam/maildirfolder" || return 1
  printf '%s' "$2" >"$(qmail_of "$1")"
}

spam_folder_files() {  # MAILNAME -> the names in .Spam/new, one a line
  local new
  new=$(maildir_of "$1")/.Spam/new
  [ -d "$new" ] && ls -1 -- "$new"
  return 0
}

# ------------------------------------------------------------ the registry

# Every spam handler of the registry, one a line, sorted by domain and
# local part: recipient, name, "yes"/"no" (active: its marker is where the
# chain looks), the target of its executable link; separated by tabs.
spam_handler_rows() {
  local record name recipient active
  for record in "$KCP_STORE_INFO_DIR"/*-"$KCP_SPAM_HANDLER_TEMPLATE"-*; do
    [ -d "$record" ] || continue
    name=${record##*/}
    recipient=$(<"$record/recipient")
    active=no
    [ -e "$STORE/$SPAM_HANDLERS_AT/$recipient/$name" ] && active=yes
    # The domain first, as a sort key cut off afterwards.
    printf '%s\t%s\t%s\t%s\t%s\n' "${recipient#*@}" "$recipient" "$name" "$active" \
      "$(readlink -- "$record/executable")"
  done | sort -t $'\t' -k1,1 -k2,2 | cut -f2-
}

# The active spam handler that the chain runs for mail to RECIPIENT; fails
# when there is none (or, wrongly, more than one).
active_spam_handler_of() {  # RECIPIENT
  local markers=("$STORE/$SPAM_HANDLERS_AT/$1"/*-"$KCP_SPAM_HANDLER_TEMPLATE"-*)
  [ ${#markers[@]} -eq 1 ] && [ -e "${markers[0]}" ] || return 1
  echo "${markers[0]##*/}"
}
