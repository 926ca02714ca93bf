#!/usr/bin/env bash
# Builds the programs, makes a demonstration data directory (demo/, made-up
# patients) the first time, and starts the data exchanger qel on it.
# Arguments are passed on to qel, e.g. scripts/run.sh /t-OUT.TXT /a-e ...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
top=$(pwd)
if [ ! -e demo/CHART__2.DAT ] && [ ! -e demo/Chart__2.DAT ]; then
  build/release/tools/newpractice demo --demo-patients 50
fi
cd demo
exec "$top/build/release/qel/qel" "$@"
