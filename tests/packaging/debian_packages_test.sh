#!/bin/bash
# Builds the Debian packages as a packager would: a fresh Release build tree
# of the sources (no tests), then cpack, into a scratch directory; unpacks
# each with dpkg -x into a scratch root and checks what a server would get:
# the files and nothing else, their modes and owners, the control fields,
# spam-learn's timer (systemd-analyze verify, the command line its service
# runs, the maintainer scripts that enable, start, stop and disable it),
# the copyright and changelog, lintian's verdict, and the stand-ins'
# refusal to land on a panel server. The maintainer scripts run in a
# bubblewrap sandbox where only the scratch directory is writable.
#
#   debian_packages_test.sh SOURCE_DIR SCRATCH_ROOT MAN_SOURCE_DIR CXX_COMPILER
#
# Environment: KCP_VERSION, and space-separated absolute paths in
# KCP_PROGRAMS and KCP_MAN_PAGES. The other places come from the packager's
# build (its generated fixed_paths.sh). The stand-ins' package must hold
# what their install component installs.
set -uo pipefail
source_dir=$1 scratch_root=$2 man_sources=$3 compiler=$4
read -r -a programs <<<"$KCP_PROGRAMS"
read -r -a man_pages <<<"$KCP_MAN_PAGES"

mkdir -p "$scratch_root" || exit 1
scratch=$(mktemp -d "$scratch_root/packaging.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The packager's build: Release, warnings as errors as in every build of
# the project's own checks.
build_dir=$scratch/release
config=$build_dir/CPackConfig.cmake
if ! { cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" \
         -DKCP_BUILD_TESTS=OFF -DKCP_WERROR=ON && cmake --build "$build_dir" -j2; } >"$scratch/build.log" 2>&1; then
  tail -n 40 "$scratch/build.log" >&2
  echo "FAIL: the Release build for the packages failed" >&2
  exit 1
fi
# shellcheck source=/dev/null
source "$build_dir/generated/fixed_paths.sh" || exit 1

# A restrictive umask: the packaged modes must not depend on the packager's.
if ! (umask 077 && cpack --config "$config" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack failed" >&2
  exit 1
fi

# A plain install stages the programs alone: the test sandbox binds every
# staged file at its real path, and one under /usr/share, /etc/default or
# /lib/systemd would mask that directory in every sandbox.
DESTDIR=$scratch/default-install cmake --install "$build_dir" >/dev/null ||
  { echo "FAIL: cmake --install" >&2; exit 1; }
got=$(cd "$scratch/default-install" && find . -type f | sed 's|^\.||' | sort)
want=$(printf '%s\n' "${programs[@]}" | sort)
[ "$got" = "$want" ] || fail "a plain cmake --install installs:
$got
expected:
$want"

DESTDIR=$scratch/standins-install cmake --install "$build_dir" --component standins >/dev/null ||
  { echo "FAIL: cmake --install --component standins" >&2; exit 1; }
mapfile -t standins < <(cd "$scratch/standins-install" && find . -type f | sed 's|^\.||' | sort)
[ ${#standins[@]} -gt 0 ] || { echo "FAIL: the standins component installs nothing" >&2; exit 1; }

arch=$(dpkg --print-architecture)
programs_deb=$scratch/out/kelto-spam_${KCP_VERSION}_${arch}.deb
standins_deb=$scratch/out/kelto-spam-standins_${KCP_VERSION}_${arch}.deb
built=$(cd "$scratch/out" && ls -- *.deb 2>/dev/null | sort | tr '\n' ' ')
expected_built="kelto-spam-standins_${KCP_VERSION}_${arch}.deb kelto-spam_${KCP_VERSION}_${arch}.deb "
[ "$built" = "$expected_built" ] || fail "packages built: '$built', expected '$expected_built'"
[ -f "$programs_deb" ] && [ -f "$standins_deb" ] || exit 1

field() {  # DEB FIELD
  dpkg-deb -f "$1" "$2"
}

unpack() {  # DEB ROOT
  mkdir -p "$2" && dpkg -x "$1" "$2" || fail "dpkg -x $1"
}

# The regular files below ROOT, one "mode path" line each, sorted.
files_in() {  # ROOT
  (cd "$1" && find . -type f -printf '%m %p\n' | sed 's| \./| /|' | sort)
}

expected_files() {  # MODE PATH...
  local mode=$1 path
  shift
  for path in "$@"; do
    echo "$mode $path"
  done
}

# Every directory the package creates is 0755 and every entry is root's.
check_tree() {  # DEB ROOT
  local odd
  odd=$(cd "$2" && find . -mindepth 1 -type d ! -perm 0755 -printf '%m %p\n')
  [ -z "$odd" ] || fail "$(basename "$1"): directories not 0755: $odd"
  odd=$(dpkg-deb --fsys-tarfile "$1" | tar -tvf - | awk '$2 != "root/root"')
  [ -z "$odd" ] || fail "$(basename "$1"): entries not owned by root/root: $odd"
}

# The files beside the programs: kelto-spam's spam-learn timer, and each
# package's copyright, changelog and lintian overrides.
unit_dir=$KCP_SYSTEMD_UNIT_DIR service=$KCP_SPAM_LEARN_SERVICE timer=$KCP_SPAM_LEARN_TIMER
timer_files=("$unit_dir/$service" "$unit_dir/$timer" "$KCP_SPAM_LEARN_DEFAULTS_FILE")
debian_files() {  # PACKAGE DOC_DIR
  echo "$2/copyright" "$2/changelog.gz" "$KCP_LINTIAN_OVERRIDES_DIR/$1"
}
read -r -a programs_debian_files <<<"$(debian_files "$KCP_PACKAGE_NAME" "$KCP_PACKAGE_DOC_DIR")"
read -r -a standins_debian_files <<<"$(debian_files "$KCP_STANDINS_PACKAGE_NAME" "$KCP_STANDINS_DOC_DIR")"

# ---------------------------------------------------------------- kelto-spam
root=$scratch/programs
unpack "$programs_deb" "$root"
got=$(files_in "$root")
want=$({ expected_files 755 "${programs[@]}"
         expected_files 644 "${man_pages[@]}" "${timer_files[@]}" "${programs_debian_files[@]}"; } | sort)
[ "$got" = "$want" ] || fail "kelto-spam files:
$got
expected:
$want"
check_tree "$programs_deb" "$root"

[ "$(field "$programs_deb" Package)" = kelto-spam ] || fail "kelto-spam: Package field"
[ "$(field "$programs_deb" Version)" = "$KCP_VERSION" ] || fail "kelto-spam: Version field"
depends=$(field "$programs_deb" Depends)
for dependency in spamc courier-base libc6 libmariadb3 libssl3; do
  # A name in the comma-separated list, with or without a version.
  grep -Eq "(^|, )$dependency( \(|,|$)" <<<"$depends" || fail "kelto-spam: Depends lacks $dependency: $depends"
done

# The programs keep the symbols they export to the libraries they load.
for program in "${programs[@]}"; do
  symbols=$(nm -D --defined-only "$root$program")
  grep -qw kelto_log <<<"$symbols" || fail "$program: kelto_log not exported"
done

# The manual pages are the sources, compressed.
for page in "${man_pages[@]}"; do
  name=$(basename "$page" .gz)
  zcat "$root$page" | cmp -s - "$man_sources/$name" || fail "$page is not $man_sources/$name compressed"
done

# ------------------------------------------------------- spam-learn's timer
# Both units as systemd reads them: no warning at all. The units are given
# by path, so systemd finds them in the unpacked tree and the rest (the
# targets) on this machine; MANPATH lets it find the packaged page that
# Documentation= names.
verify=$(MANPATH="$root${KCP_MAN_DIR%/*}" systemd-analyze verify "$root$unit_dir/$service" "$root$unit_dir/$timer" 2>&1)
status=$?
[ "$status" -eq 0 ] && [ -z "$verify" ] || fail "systemd-analyze verify (status $status):
$verify"

# The service runs the packaged spam-learn through sh -c; the defaults
# file's variables become its options. The shell's part runs here with a
# stand-in for spam-learn that prints its arguments; "$$" is systemd's
# spelling of "$".
exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit_dir/$service")
sh_prefix="/bin/sh -c '"
program_prefix="exec $KCP_SPAM_LEARN_PATH "
case $exec_start in
  "$sh_prefix$program_prefix"*"'") ;;
  *) fail "$service: ExecStart is not sh -c 'exec $KCP_SPAM_LEARN_PATH ...': $exec_start" ;;
esac
# A lone "$" would be systemd's own substitution, not the shell's.
[[ ${exec_start//'$$'/} != *'$'* ]] || fail "$service: ExecStart has a \$ that systemd would expand: $exec_start"
print_arguments=$scratch/print-arguments
printf '#!/bin/sh\nfor argument; do printf "<%%s>" "$argument"; done\n' >"$print_arguments" &&
  chmod 755 "$print_arguments"
command_line=${exec_start#"$sh_prefix"}
command_line=${command_line%"'"}
command_line=${command_line//'$$'/'$'}
command_line=${command_line/"$program_prefix"/"exec $print_arguments "}
defaults=$root$KCP_SPAM_LEARN_DEFAULTS_FILE
got=$(env -i /bin/sh -c ". '$defaults' && printf '<%s>' \"\${EXPUNGE_AFTER-unset}\" \"\${SPAM_LEARN_OPTIONS-unset}\"")
[ "$got" = "<><>" ] || fail "$KCP_SPAM_LEARN_DEFAULTS_FILE: EXPUNGE_AFTER and SPAM_LEARN_OPTIONS are not both set empty: $got"
got=$(env -i /bin/sh -c "set -a && . '$defaults' && $command_line")
[ -z "$got" ] || fail "$service: with the shipped defaults spam-learn gets arguments: $got"
got=$(env -i /bin/sh -c "$command_line")
[ -z "$got" ] || fail "$service: without the defaults file spam-learn gets arguments: $got"
# EXPUNGE_AFTER | SPAM_LEARN_OPTIONS | spam-learn's arguments
while IFS='|' read -r expunge_after options want; do
  got=$(env -i EXPUNGE_AFTER="$expunge_after" SPAM_LEARN_OPTIONS="$options" /bin/sh -c "$command_line")
  [ "$got" = "$want" ] ||
    fail "$service: EXPUNGE_AFTER='$expunge_after' SPAM_LEARN_OPTIONS='$options' gives $got, expected $want"
done <<'EOF'
||
30||<--expunge-after><30>
|--verbose --ham-folder .Ham|<--verbose><--ham-folder><.Ham>
7|--dry-run|<--expunge-after><7><--dry-run>
EOF

# The control archive: the maintainer scripts, and the defaults file as the
# one conffile, so that dpkg keeps an administrator's changes.
control=$scratch/programs-control
dpkg-deb -e "$programs_deb" "$control" || fail "dpkg-deb -e kelto-spam"
got=$(cd "$control" && find . -type f -printf '%m %P\n' | sort)
want="644 conffiles
644 control
644 md5sums
755 postinst
755 postrm
755 prerm"
[ "$got" = "$want" ] || fail "kelto-spam control files:
$got
expected:
$want"
[ "$(cat "$control/conffiles")" = "$KCP_SPAM_LEARN_DEFAULTS_FILE" ] ||
  fail "kelto-spam conffiles: $(cat "$control/conffiles")"

# The scripts run as dpkg runs them, in a sandbox where only the scratch
# directory is writable: the host's /etc and /lib/systemd cannot change.
in_sandbox() {  # [BWRAP OPTION...] -- COMMAND...
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  bwrap --ro-bind / / --bind "$scratch" "$scratch" --dev /dev --proc /proc "${options[@]}" \
    env DPKG_MAINTSCRIPT_PACKAGE="$KCP_PACKAGE_NAME" "$@"
}

# Under a running systemd (/run/systemd/system) the scripts start the timer
# on installation, restart it on an upgrade and stop the timer and a run in
# progress on removal; they never start the service themselves. Stand-ins
# for systemctl and the two helpers record their calls.
tools=$scratch/tools calls=$scratch/calls
mkdir -p "$tools"
for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$tool" >"$tools/$tool" && chmod 755 "$tools/$tool"
done
# script and arguments | what deb-systemd-invoke is asked
while IFS='|' read -r script_and_arguments want; do
  read -r -a command <<<"$script_and_arguments"
  : >"$calls"
  in_sandbox --tmpfs /run --dir /run/systemd/system -- PATH="$tools:$PATH" CALLS="$calls" \
    "$control/${command[0]}" "${command[@]:1}" >/dev/null 2>&1 ||
    fail "${command[*]} under systemd: status $?"
  got=$(grep '^deb-systemd-invoke' "$calls" | sed 's/^deb-systemd-invoke //')
  want=${want//@TIMER@/$timer}
  want=${want//@SERVICE@/$service}
  [ "$got" = "$want" ] || fail "${command[*]} under systemd: deb-systemd-invoke $got, expected: $want"
done <<EOF
postinst configure|start @TIMER@
postinst configure $KCP_VERSION|restart @TIMER@
prerm upgrade $KCP_VERSION|
prerm remove|stop @TIMER@ @SERVICE@
postrm remove|
postrm purge|
EOF

# deb-systemd-helper enables, masks and forgets the timer in a root of its
# own (DPKG_ROOT, as dpkg --root gives it): a first installation enables
# it, an administrator's disabling outlasts an upgrade, a removal masks it
# and keeps the record, a reinstallation restores it, a purge leaves
# nothing behind.
life=$scratch/life
wants_link=/etc/systemd/system/timers.target.wants/$timer mask_link=/etc/systemd/system/$timer
maintainer_script() {  # SCRIPT ARGUMENT...
  in_sandbox -- DPKG_ROOT="$life" "$control/$1" "${@:2}" >>"$scratch/life.log" 2>&1 ||
    fail "$* in DPKG_ROOT: status $? ($(cat "$scratch/life.log"))"
}
timer_state() {
  local state=""
  [ -L "$life$wants_link" ] && state+=" enabled"
  [ -L "$life$mask_link" ] && state+=" masked"
  echo "${state# }"
}
# step | the timer's state afterwards
while IFS='|' read -r step want; do
  case $step in
    install) unpack "$programs_deb" "$life" && maintainer_script postinst configure ;;
    upgrade|reinstall) unpack "$programs_deb" "$life" && maintainer_script postinst configure "$KCP_VERSION" ;;
    disable) rm -f "$life$wants_link" ;;
    enable) ln -s "$unit_dir/$timer" "$life$wants_link" ;;
    remove)
      maintainer_script prerm remove
      rm -f "$life$unit_dir/$service" "$life$unit_dir/$timer"
      maintainer_script postrm remove ;;
    purge) maintainer_script postrm purge ;;
  esac
  got=$(timer_state)
  [ "$got" = "$want" ] || fail "the timer after $step: '$got', expected '$want'"
done <<'EOF'
install|enabled
upgrade|enabled
disable|
upgrade|
enable|enabled
remove|enabled masked
reinstall|enabled
remove|enabled masked
purge|
EOF
left=$(find "$life/etc/systemd" "$life/var/lib/systemd" ! -type d 2>/dev/null)
[ -z "$left" ] || fail "left behind by the purge: $left"

# ------------------------------------------------------- kelto-spam-standins
root=$scratch/standins
unpack "$standins_deb" "$root"
got=$(files_in "$root")
want=$({ expected_files 755 "${standins[@]}"; expected_files 644 "${standins_debian_files[@]}"; } | sort)
[ "$got" = "$want" ] || fail "kelto-spam-standins files:
$got
expected:
$want"
check_tree "$standins_deb" "$root"
[ "$(field "$standins_deb" Package)" = kelto-spam-standins ] || fail "kelto-spam-standins: Package field"
[ "$(field "$standins_deb" Version)" = "$KCP_VERSION" ] || fail "kelto-spam-standins: Version field"
description=$(field "$standins_deb" Description)
grep -q "Never install this package on a panel server" <<<"$description" ||
  fail "kelto-spam-standins: the description does not warn against panel servers"
# sievectl's stand-in runs spamd on SpamAssassin's configuration; the chain's
# delivers with deliverquota.
depends=$(field "$standins_deb" Depends)
for dependency in spamd spamassassin courier-base; do
  grep -Eq "(^|, )$dependency( \(|,|$)" <<<"$depends" ||
    fail "kelto-spam-standins: Depends lacks $dependency: $depends"
done

# Its preinst refuses a first installation where any of its files already
# exists (a panel server's real programs) and lets an upgrade through.
# DPKG_ROOT is how dpkg tells maintainer scripts the root they install into.
dpkg-deb -e "$standins_deb" "$scratch/control" || fail "dpkg-deb -e"
preinst=$scratch/control/preinst
[ "$(stat -c %a "$preinst")" = 755 ] || fail "preinst mode $(stat -c %a "$preinst")"
empty=$scratch/empty-root
mkdir -p "$empty"
DPKG_ROOT=$empty "$preinst" install >/dev/null 2>&1 || fail "preinst refuses an empty root"
for path in "${standins[@]}"; do
  one=$scratch/one-root
  rm -rf "$one" && mkdir -p "$one$(dirname "$path")" && : >"$one$path"
  if DPKG_ROOT=$one "$preinst" install >/dev/null 2>"$scratch/preinst.err"; then
    fail "preinst installs over an existing $path"
  elif ! grep -q "$path exists" "$scratch/preinst.err"; then
    fail "preinst does not name $path: $(cat "$scratch/preinst.err")"
  fi
done
DPKG_ROOT=$root "$preinst" upgrade "$KCP_VERSION" >/dev/null 2>&1 || fail "preinst refuses an upgrade"

# ------------------------------------------------------ both: Debian's files
# The copyright and the changelog are the sources (the changelog
# compressed), and the changelog's newest entry is the packages' version.
for package in "$KCP_PACKAGE_NAME:$KCP_PACKAGE_DOC_DIR:$scratch/programs" \
               "$KCP_STANDINS_PACKAGE_NAME:$KCP_STANDINS_DOC_DIR:$scratch/standins"; do
  IFS=: read -r name doc_dir unpacked <<<"$package"
  cmp -s "$unpacked$doc_dir/copyright" "$source_dir/packaging/copyright" ||
    fail "$name: $doc_dir/copyright is not packaging/copyright"
  zcat "$unpacked$doc_dir/changelog.gz" | cmp -s - "$source_dir/packaging/changelog" ||
    fail "$name: $doc_dir/changelog.gz is not packaging/changelog compressed"
  version=$(zcat "$unpacked$doc_dir/changelog.gz" | dpkg-parsechangelog -l - -S Version 2>&1)
  [ "$version" = "$KCP_VERSION" ] || fail "$name: the changelog's newest version is $version, not $KCP_VERSION"
done

# lintian has nothing to say but the tags of the panel's fixed places under
# /usr/local, which the packages' overrides name; a stale override would be
# reported too. It warns on standard error when run as root.
report=$(lintian "$programs_deb" "$standins_deb" 2>"$scratch/lintian.err")
status=$?
[ "$status" -eq 0 ] && [ -z "$report" ] || fail "lintian (status $status):
$report
$(grep -v 'running with root privileges' "$scratch/lintian.err")"

[ "$failures" -eq 0 ] || exit 1
echo "packages and their contents as expected"
