#!/usr/bin/env bash
# Builds everything with the sanitizers on and runs every test, then makes
# the Debian package from that build and checks what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
preset=${VESTRA_PRESET:-ci}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
scripts/check-package.sh "build/$preset"
