#!/usr/bin/env bash
# Builds the programs and starts the data exchanger qel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/exchanger/qel "$@"
