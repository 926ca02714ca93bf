#!/usr/bin/env bash
# Line and branch coverage that a target's kept corpus reaches in the files
# it fuzzes: builds the target with source coverage and runs every kept input.
#   fuzz/coverage.sh TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --fuzz
target=${1:?usage: fuzz/coverage.sh TARGET}
case "$target" in
  extract) files="installer/extract.cc installer/unzip_*.cc" ;;
  text_dos) files="qel/text_file_endpoint.cc" ;;
  format) files="qel/format_file.cc" ;;
  helpfile) files="installer/helpfile.cc platform/textui/help_window.cc" ;;
  configsys) files="installer/configsys.cc" ;;
  table) files="recordmgr/*.cc" ;;
  *) echo "fuzz/coverage.sh: no fuzz target \"$target\"" >&2; exit 2 ;;
esac
CC=clang CXX=clang++ cmake -S . -B build/fuzzcov -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESTRA_FUZZ=ON -DVESTRA_FUZZ_COVERAGE=ON -DVESTRA_TESTS=OFF >/dev/null
cmake --build build/fuzzcov --target "${target}_fuzz" -j 4 >/dev/null
binary=build/fuzzcov/fuzz/${target}_fuzz
inputs=(fuzz/corpus/"$target")
[ -d "fuzz/crashes/$target" ] && inputs+=("fuzz/crashes/$target")
rm -f "build/fuzzcov/$target.profraw"
LLVM_PROFILE_FILE="build/fuzzcov/$target.profraw" TMPDIR=${TMPDIR:-/dev/shm} \
  "$binary" -runs=0 "${inputs[@]}" >/dev/null 2>&1
llvm-profdata merge -sparse "build/fuzzcov/$target.profraw" -o "build/fuzzcov/$target.profdata"
# shellcheck disable=SC2086
sources=$(ls $files | grep -v -E '_(test|main)\.cc$')
# shellcheck disable=SC2086
llvm-cov report "$binary" -instr-profile="build/fuzzcov/$target.profdata" $sources
