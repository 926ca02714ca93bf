#!/usr/bin/env bash
# Fails when a source file includes a header from a folder its layer may not
# use: dependencies point down only (see the Layout table in the README).
# Test files (*_test.cc and test helpers) may also reach the shared test
# support and the fuzz targets' sources, which they run as regression tests.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform/dos]="platform/dos"
  [platform/textui]="platform/textui platform/dos"
  [dossupport]="dossupport platform/dos"
  [util]="util platform/dos"
  [exchange]="exchange util platform/dos"
  [recordmgr]="recordmgr platform/dos"
  [patientdb]="patientdb recordmgr exchange util platform/dos"
  [qel]="qel patientdb exchange recordmgr util dossupport platform/textui platform/dos"
  [installer]="installer util dossupport platform/textui platform/dos"
  [tests/support]="tests/support exchange util platform/dos"
  [tools]="tools installer qel patientdb exchange recordmgr util dossupport platform/textui platform/dos"
)

status=0
for folder in "${!allowed[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cc; do
    [ -e "$file" ] || continue
    while IFS= read -r included; do
      target=${included%/*}
      ok=0
      for a in ${allowed[$folder]}; do
        [ "$target" = "$a" ] && ok=1
      done
      if [ $ok -eq 0 ] && [[ "$file" == *_test.cc || "$file" == *test_* ]] && { [ "$target" = fuzz ] || [ "$target" = tests/support ]; }; then
        ok=1
      fi
      if [ $ok -eq 0 ]; then
        echo "$file includes $included: $folder may not use $target"
        status=1
      fi
    done < <(sed -n 's/^#include "\([^"]*\/[^"/]*\)".*/\1/p' "$file")
  done
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
