#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one of them on its kept corpus.
#   fuzz/run.sh [SECONDS [JOBS]]      (default: 600 seconds, 4 jobs)
# New inputs that widen coverage are added to fuzz/corpus/extract/; a crash
# is written to fuzz/crashes/ (keep it there: the corpus test runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-4}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESTRA_FUZZ=ON -DVESTRA_TESTS=OFF >/dev/null
cmake --build build/fuzz --target extract_fuzz -j "$(nproc)"
root=$(pwd)
mkdir -p fuzz/corpus/extract fuzz/crashes build/fuzz/logs
# libFuzzer writes one log per job into the current directory.
cd build/fuzz/logs
seeds=()
for d in "$root/../shared/fixtures/zip" "$root/../shared/fixtures/zip/legacy"; do
  [ -d "$d" ] && seeds+=("$d")
done
"$root/build/fuzz/fuzz/extract_fuzz" "$root/fuzz/corpus/extract" "${seeds[@]}" \
  -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=65536 \
  -rss_limit_mb=2048 -artifact_prefix="$root/fuzz/crashes/" >/dev/null 2>&1 || true
tail -n 3 fuzz-*.log
ls "$root/fuzz/crashes"
