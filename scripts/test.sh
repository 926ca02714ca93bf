#!/usr/bin/env bash
# Builds everything with the sanitizers on and runs every test, then the
# tests of the helper threads and of the code that uses them once more
# under ThreadSanitizer (only those test programs are built for it), then
# makes the Debian package from the first build and checks what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
preset=${VESTRA_PRESET:-ci}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
if [ "${VESTRA_TEST_TSAN:-1}" != 0 ]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$(nproc)"
  ctest --preset tsan -j "$(nproc)"
fi
scripts/check-package.sh "build/$preset"
