#!/usr/bin/env bash
# Runs the public VST 3 validator in extensive mode on the built bundle; fails unless every test
# passes and at least one ran.
#   scripts/vst3-validate.sh [BUNDLE]        (default build/Merivane.vst3)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bundle=${1:-$root/build/Merivane.vst3}
[[ $bundle == /* ]] || bundle=$PWD/$bundle
# The validator lies in the shared tools beside the repository (or beside its worktree folder).
validator=${QEL_VST3_VALIDATOR:-}
if [[ -z $validator ]]; then
  for candidate in "$root/../shared" "$root/../../shared"; do
    if [[ -x $candidate/tools/vst3-validator/validator ]]; then
      validator=$candidate/tools/vst3-validator/validator
      break
    fi
  done
fi
if [[ -z $validator || ! -x $validator ]]; then
  echo "vst3-validate: the VST 3 validator was not found (set QEL_VST3_VALIDATOR)" >&2
  exit 1
fi

if [[ ! -d $bundle ]]; then
  echo "vst3-validate: no bundle at $bundle (build first)" >&2
  exit 1
fi

log=$(mktemp)
home=$(mktemp -d)
trap 'rm -rf "$log" "$home"' EXIT
status=0
# Headless, and with a home of its own so that nothing of the user's settings is read or written.
HOME=$home "$validator" -e "$bundle" >"$log" 2>&1 || status=$?
result=$(grep -E '^Result: ' "$log" | tail -1 || true)
echo "vst3-validate: ${result:-no result} (exit $status)"
passed=$(sed -nE 's/^Result: ([0-9]+) tests passed.*/\1/p' <<<"$result")
if [[ $status -ne 0 || -z $passed || $passed -eq 0 ]] || ! grep -qE ' 0 tests failed' <<<"$result"; then
  grep -E 'Failed|failed|ERROR' "$log" | sort | uniq -c | sort -rn | sed -n 1,20p >&2 || true
  exit 1
fi
