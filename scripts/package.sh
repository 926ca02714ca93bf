#!/usr/bin/env bash
# Makes the package's distribution folder: the installer `install`, its help
# file Install.HLP (compiled from installer/help/install.hlp.txt) and the
# archive VESTRA.ZIP holding qel, the tools rmtool and newpractice (which
# qel's messages point to), the documentation (DOCS/) and an empty
# new-practice data directory (NEWDATA/), stored uncompressed. The archive
# records each file's Unix permissions, so that install makes the programs
# executable again.
#
#   scripts/package.sh [--deb] [BUILD_DIR [OUT_DIR]]
#
# Without BUILD_DIR the release preset is configured and the needed programs
# are built first; a BUILD_DIR given must hold them built already. OUT_DIR
# defaults to BUILD_DIR/package; only the three files above are written in it,
# and with --deb the Debian package beside them, which installs the programs
# of packaging/programs on the PATH with their manual pages (docs/man/), and
# the distribution folder in /usr/lib/vestra.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The programs the Debian package puts on the PATH, by their place in the
# build directory.
mapfile -t path_programs < <(grep -v '^#' "$top/packaging/programs" | grep .)
# Where the distribution folder goes in the Debian package. Not on the PATH:
# coreutils owns /usr/bin/install.
distribution_dir=/usr/lib/vestra

deb=false
if [ "${1:-}" = "--deb" ]; then
  deb=true
  shift
fi

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$top/build/release
  (cd "$top" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$(nproc)" \
      --target install_program qel helpc mkzip newpractice rmtool)
fi
if $deb && [ $# -eq 0 ]; then
  (cd "$top" && cmake --build --preset release -j "$(nproc)" \
    --target $(for p in "${path_programs[@]}"; do basename "$p"; done))
fi
out=${2:-$build/package}

declare -A program=(
  [install]=$build/installer/install
  [qel]=$build/qel/qel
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
$deb || exit 0

# ---- The Debian package ---------------------------------------------------------

for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (apt-get install dpkg-dev)" >&2; exit 1; }
done
version=$(sed -n 's/^project(vestra .*VERSION \([0-9.]*\)).*/\1/p' "$top/CMakeLists.txt")
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$stage" "$work"' EXIT
root=$work/root
doc=$root/usr/share/doc/vestra
install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$root/usr/share/man/man5" \
  "$root$distribution_dir" "$doc"

binaries=()
for p in "${path_programs[@]}"; do
  name=$(basename "$p")
  [ -x "$build/$p" ] || { echo "package.sh: not built in $build: $name" >&2; exit 1; }
  page=$top/docs/man/$name.1
  [ -f "$page" ] || { echo "package.sh: no manual page docs/man/$name.1 for $name" >&2; exit 1; }
  install -m 0755 "$build/$p" "$root/usr/bin/$name"
  binaries+=("$root/usr/bin/$name")
done
install -m 0755 "$out/install" "$root$distribution_dir/install"
install -m 0644 "$out/Install.HLP" "$out/VESTRA.ZIP" "$root$distribution_dir/"
binaries+=("$root$distribution_dir/install")
strip --strip-unneeded --remove-section=.comment --remove-section=.note "${binaries[@]}"

for page in "$top"/docs/man/*.[15]; do
  section=${page##*.}
  gzip -9n <"$page" >"$root/usr/share/man/man$section/$(basename "$page").gz"
done
chmod 0644 "$root"/usr/share/man/man*/*.gz

install -m 0644 "$top/packaging/copyright" "$doc/copyright"
gzip -9n <"$top/packaging/changelog" >"$doc/changelog.gz"
for d in README.md docs/*.md; do gzip -9n <"$top/$d" >"$doc/$(basename "$d").gz"; done
chmod 0644 "$doc"/*

# Dependencies of the binaries as built, from the shared libraries they use.
mkdir -p "$work/shlibs/debian"
printf 'Source: vestra\n\nPackage: vestra\nArchitecture: any\n' >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${binaries[@]}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" \
  -e "s/@SIZE@/$size/" "$top/packaging/control.in" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 0755 {} +

deb_file=$out/vestra_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb_file" >/dev/null
echo "Debian package: $deb_file"
