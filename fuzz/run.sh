#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one of them on its kept corpus.
#   fuzz/run.sh [TARGET [SECONDS [JOBS]]]   (default: extract, 600 seconds, 4 jobs)
# TARGET is extract, text_dos, format, helpfile, configsys or table.
# New inputs that widen coverage are added to fuzz/corpus/TARGET/; a crash
# is written to fuzz/crashes/TARGET/ (keep it there: the corpus test runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --fuzz
target=${1:-extract}
seconds=${2:-600}
jobs=${3:-4}
case "$target" in
  extract) max_len=65536 ;;
  table) max_len=16384 ;;
  helpfile) max_len=16384 ;;
  text_*|format|configsys) max_len=8192 ;;
  *) echo "fuzz/run.sh: no fuzz target \"$target\"" >&2; exit 2 ;;
esac
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESTRA_FUZZ=ON -DVESTRA_TESTS=OFF >/dev/null
cmake --build build/fuzz --target "${target}_fuzz" -j 4
root=$(pwd)
mkdir -p "fuzz/corpus/$target" "fuzz/crashes/$target" "build/fuzz/logs/$target"
seeds=()
if [ "$target" = extract ]; then
  for d in "$root/../shared/fixtures/zip" "$root/../shared/fixtures/zip/legacy"; do
    [ -d "$d" ] && seeds+=("$d")
  done
fi
# libFuzzer writes one log per job into the current directory; the table
# target keeps its scratch files in TMPDIR, here a directory of this run
# (a job stopped at the end of the time leaves its files behind).
cd "build/fuzz/logs/$target"
rm -f fuzz-*.log
scratch=$(mktemp -d "${TMPDIR:-/dev/shm}/vestra-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch "$root/build/fuzz/fuzz/${target}_fuzz" "$root/fuzz/corpus/$target" \
  "${seeds[@]}" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len="$max_len" \
  -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$root/fuzz/crashes/$target/" \
  >/dev/null 2>&1 || true
tail -n 3 fuzz-*.log
ls "$root/fuzz/crashes/$target"
