#!/bin/bash
# Builds the Debian packages as a packager would: a fresh Release build tree
# of the sources (no tests), then cpack, into a scratch directory; unpacks
# each with dpkg -x into a scratch root and checks what a server would get:
# the files and nothing else, their modes and owners, the control fields,
# and the stand-ins' refusal to land on a panel server.
#
#   debian_packages_test.sh SOURCE_DIR SCRATCH_ROOT MAN_SOURCE_DIR CXX_COMPILER
#
# Environment: KCP_VERSION, and space-separated absolute paths in
# KCP_PROGRAMS and KCP_MAN_PAGES. The stand-ins' package must hold what
# their install component installs.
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

# A restrictive umask: the packaged modes must not depend on the packager's.
if ! (umask 077 && cpack --config "$config" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack failed" >&2
  exit 1
fi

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

# ---------------------------------------------------------------- kelto-spam
root=$scratch/programs
unpack "$programs_deb" "$root"
got=$(files_in "$root")
want=$({ expected_files 755 "${programs[@]}"; expected_files 644 "${man_pages[@]}"; } | sort)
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

# ------------------------------------------------------- kelto-spam-standins
root=$scratch/standins
unpack "$standins_deb" "$root"
got=$(files_in "$root")
want=$(expected_files 755 "${standins[@]}" | sort)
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

[ "$failures" -eq 0 ] || exit 1
echo "packages and their contents as expected"
