# shellcheck shell=bash
# The demo's case framework, sourced by scripts/demo.d/tour. A case is one
# function that does one thing, shows what happened and states what it
# expected:
#
#   case_example() {
#     begin_case "What the case shows"
#     ...run something, print what happened...
#     expect "what should hold" COMMAND...
#     end_case
#   }
#
# unexpected_cases counts the cases in which something did not hold.
# collect_log needs SYSLOG, the file the sandbox records /dev/log into.

case_number=0
unexpected_cases=0
problems=()

begin_case() {  # TITLE
  case_number=$((case_number + 1))
  problems=()
  echo
  echo "[$case_number] $1"
}

# expect DESCRIPTION COMMAND...: notes DESCRIPTION unless COMMAND succeeds.
expect() {
  local description=$1
  shift
  "$@" || problems+=("$description")
}

end_case() {
  if [ ${#problems[@]} -eq 0 ]; then
    echo "    ok"
  else
    unexpected_cases=$((unexpected_cases + 1))
    echo "    NOT AS EXPECTED; these did not hold:"
    printf '      - %s\n' "${problems[@]}"
  fi
}

# The size of the syslog file now: give it to collect_log after a run.
log_offset() {
  stat -c %s -- "$SYSLOG" 2>/dev/null || echo 0
}

# Reads what was logged since byte OFFSET of the syslog file into log_lines,
# as "ident[pid]: text". A marker datagram sent after the program ended
# arrives after everything the program sent, so once the marker is in the
# file, so is every line of the program.
collect_log() {  # OFFSET
  local offset=$1 marker="tour-marker-$case_number-$$" tries=0 new
  logger -u /dev/log -t tour-marker -- "$marker"
  until tail -c +"$((offset + 1))" -- "$SYSLOG" 2>/dev/null | grep -qF -- "$marker"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 500 ]; then
      problems+=("the syslog marker never arrived; log lines may be missing")
      break
    fi
    sleep 0.01
  done
  new=$(tail -c +"$((offset + 1))" -- "$SYSLOG" 2>/dev/null | grep -vF -- "$marker")
  mapfile -t log_lines < <(printf '%s\n' "$new" | grep -v '^$' |
    sed -E 's/^<[0-9]+>[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} //')
}

no_log_lines() { [ ${#log_lines[@]} -eq 0 ]; }

# Prints "$@" indented, or "(nothing)" when there are no lines.
show_lines() {  # INDENT LINE...
  local indent=$1
  shift
  if [ $# -eq 0 ]; then
    echo "$indent(nothing)"
  else
    printf "$indent%s\n" "$@"
  fi
}
