#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, when missing.
# With --packaging, what making and checking the Debian package needs; with
# --fuzz, what the fuzz targets and their coverage report need.
set -euo pipefail
if [ "${1:-}" = "--packaging" ]; then
  packages=(dpkg-dev lintian man-db)
elif [ "${1:-}" = "--fuzz" ]; then
  packages=(clang libclang-rt-dev llvm)
else
  packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
            libncurses-dev libsqlite3-dev sqlite3 tmux unzip clang
            dosbox nasm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
