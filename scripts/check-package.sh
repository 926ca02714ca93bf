#!/usr/bin/env bash
# Makes the Debian package (scripts/package.sh --deb) and checks what it
# holds: every program of packaging/programs on the PATH with its manual
# page, the section 5 page, the distribution folder, no file that another
# installed package owns (coreutils' /usr/bin/install above all), programs
# that start and pages that man shows whole; then lintian, with no error or
# warning allowed.
#
#   scripts/check-package.sh [BUILD_DIR]
#
# Without BUILD_DIR the release preset is built first (by package.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" --packaging

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$top/scripts/package.sh" --deb ${1:+"$1"} ${1:+"$out"} >/dev/null
if [ $# -eq 0 ]; then
  # package.sh wrote into the release build's package folder.
  cp "$(ls -t "$top"/build/release/package/vestra_*.deb | head -1)" "$out/"
fi
deb=$(ls "$out"/vestra_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print "  " $6}' | grep -v '/$'

failures=0
passes=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: counts the check, reports it when it fails.
check() {
  local what=$1
  shift
  if "$@"; then passes=$((passes + 1)); else fail "$what"; fi
}
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
has() { grep -qx "$1" <<<"$files"; }
lacks() { ! has "$1"; }

mapfile -t programs < <(grep -v '^#' "$top/packaging/programs" | grep . | xargs -n1 basename)
for name in "${programs[@]}"; do
  check "$name is not on the PATH" has "/usr/bin/$name"
  check "$name has no manual page" has "/usr/share/man/man1/$name.1.gz"
done
check "no section 5 page" has /usr/share/man/man5/qel-files.5.gz
for f in install Install.HLP VESTRA.ZIP; do
  check "the distribution folder lacks $f" has "/usr/lib/vestra/$f"
done
check "/usr/bin/install would replace coreutils' install" lacks /usr/bin/install
owned_elsewhere() {
  local owner
  owner=$(dpkg -S "$1" 2>/dev/null | cut -d: -f1 | tr -d ' ' || true)
  [ -z "$owner" ] || [ "$owner" = vestra ]
}
for f in $files; do
  case $f in */) continue ;; esac
  check "$f belongs to another package already" owned_elsewhere "$f"
done

# The programs start (their libraries are there) and every page shows whole.
root=$out/root
dpkg-deb -x "$deb" "$root"
for name in "${programs[@]}"; do
  for option in --help --version; do
    set +e
    text=$("$root/usr/bin/$name" $option 2>&1 </dev/null)
    code=$?
    set -e
    if [ $code -ne 0 ] || grep -q "error while loading shared libraries" <<<"$text"; then
      fail "$name $option ended with $code: $text"
    else
      passes=$((passes + 1))
    fi
  done
done
for page in "$root"/usr/share/man/man*/*.gz; do
  shown=$(MANWIDTH=80 man --warnings -l "$page" 2>"$out/warnings")
  check "$(basename "$page") gives warnings: $(cat "$out/warnings")" test ! -s "$out/warnings"
  sections="NAME DESCRIPTION SEE.ALSO"
  case $page in */man1/*) sections="$sections SYNOPSIS OPTIONS EXIT.STATUS FILES EXAMPLES" ;; esac
  for section in $sections; do
    check "$(basename "$page") shows no $section" grep -q "^$section" <<<"$shown"
  done
  # man -k vestra lists every page of the package.
  if command -v lexgrog >/dev/null; then
    check "$(basename "$page") has no VESTRA in its NAME line" grep -q VESTRA <<<"$(lexgrog "$page")"
  fi
done

if command -v lintian >/dev/null; then
  check "lintian finds errors or warnings" lintian --fail-on error,warning "$deb"
else
  echo "lintian is not installed: not run"
fi

echo "package: $passes passed, $failures failed"
[ $failures -eq 0 ]
