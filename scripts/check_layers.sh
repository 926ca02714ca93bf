#!/usr/bin/env bash
# Fails when a source file includes a header from a folder its layer may not
# use. The allowed uses are in scripts/layers.txt, the one place that says
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=scripts/layers.txt

declare -A allowed=()
testUses=""
while IFS= read -r line; do
  line=${line%%#*}
  [[ "$line" == *:* ]] || continue
  folder=${line%%:*}
  uses=${line#*:}
  if [ "$folder" = "test files" ]; then
    testUses=$uses
  else
    allowed[$folder]="$folder $uses"
  fi
done < "$layers"
if [ ${#allowed[@]} -eq 0 ]; then
  echo "layers: $layers names no folder"
  exit 1
fi

status=0
for folder in "${!allowed[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cc; do
    [ -e "$file" ] || continue
    isTest=0
    [[ "$file" == *_test.cc || "$file" == *test_* ]] && isTest=1
    while IFS= read -r included; do
      target=${included%/*}
      ok=0
      for a in ${allowed[$folder]}; do
        [ "$target" = "$a" ] && ok=1
      done
      if [ $ok -eq 0 ] && [ $isTest -eq 1 ]; then
        for a in $testUses; do
          [ "$target" = "$a" ] && ok=1
        done
      fi
      if [ $ok -eq 0 ]; then
        echo "$file includes $included: $folder may not use $target (see $layers)"
        status=1
      fi
    done < <(sed -n 's/^#include "\([^"]*\/[^"/]*\)".*/\1/p' "$file")
  done
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
