#!/usr/bin/env bash
# Makes the package's distribution folder: the installer `install`, its help
# file Install.HLP (compiled from installer/help/install.hlp.txt) and the
# archive VESTRA.ZIP holding qel, the tools rmtool and newpractice (which
# qel's messages point to), the documentation (DOCS/) and an empty
# new-practice data directory (NEWDATA/), stored uncompressed. The archive
# records each file's Unix permissions, so that install makes the programs
# executable again.
#
#   scripts/package.sh [BUILD_DIR [OUT_DIR]]
#
# Without BUILD_DIR the release preset is configured and the needed programs
# are built first; a BUILD_DIR given must hold them built already. OUT_DIR
# defaults to BUILD_DIR/package; only the three files above are written in it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$top/build/release
  (cd "$top" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$(nproc)" \
      --target install_program qel helpc mkzip newpractice rmtool)
fi
out=${2:-$build/package}

declare -A program=(
  [install]=$build/installer/install
  [qel]=$build/exchanger/qel
  [helpc]=$build/tools/helpc
  [mkzip]=$build/tools/mkzip
  [newpractice]=$build/tools/newpractice
  [rmtool]=$build/tools/rmtool
)
missing=()
for name in "${!program[@]}"; do
  [ -x "${program[$name]}" ] || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package.sh: not built in $build: ${missing[*]}" >&2
  echo "build them with: cmake --build $build --target install_program qel helpc mkzip newpractice rmtool" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# What the archive holds, as the installed folder will hold it.
for name in qel rmtool newpractice; do
  cp "${program[$name]}" "$stage/$name"
done
mkdir "$stage/DOCS"
for doc in README.md docs/install.md docs/qel.md docs/drive-map.md docs/newpractice.md \
  docs/palette.md; do
  if [ -f "$top/$doc" ]; then cp "$top/$doc" "$stage/DOCS/"; fi
done
"${program[newpractice]}" "$stage/NEWDATA" >/dev/null

mkdir -p "$out"
cp "${program[install]}" "$out/install"
"${program[helpc]}" "$top/installer/help/install.hlp.txt" "$out/Install.HLP"
"${program[mkzip]}" "$out/VESTRA.ZIP" "$stage"
echo "package folder: $out (install, Install.HLP, VESTRA.ZIP)"
