#!/usr/bin/env bash
# Runs the public VST 3 validator in extensive mode on the built bundle; fails unless every test
# passes and at least one ran.
#   scripts/vst3-validate.sh [BUILD_DIR]        (default build/)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$root/$build
bundle=$build/Merivane.vst3
validator=${QEL_VST3_VALIDATOR:-$root/../shared/tools/vst3-validator/validator}
[[ -x $validator ]] || validator=/work/shared/tools/vst3-validator/validator

if [[ ! -d $bundle ]]; then
  echo "vst3-validate: no bundle at $bundle (build first)" >&2
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# Headless, and with a home of its own so that nothing of the user's settings is read or written.
HOME=$(mktemp -d) "$validator" -e "$bundle" >"$log" 2>&1 || status=$?
result=$(grep -E '^Result: ' "$log" | tail -1 || true)
echo "vst3-validate: ${result:-no result} (exit $status)"
passed=$(sed -nE 's/^Result: ([0-9]+) tests passed.*/\1/p' <<<"$result")
if [[ $status -ne 0 || -z $passed || $passed -eq 0 ]] || ! grep -qE ' 0 tests failed' <<<"$result"; then
  grep -E 'Failed|failed|ERROR' "$log" | sort | uniq -c | sort -rn | head -20 >&2 || true
  exit 1
fi
