#!/usr/bin/env bash
# Checks that a built plug-in library shows its host exactly the three VST 3 entry points.
#   scripts/check-vst3-exports.sh path/to/Merivane.so
set -euo pipefail
expected=$'GetPluginFactory\nModuleEntry\nModuleExit'
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [[ $actual != "$expected" ]]; then
  echo "check-vst3-exports: $1 exports more or less than its entry points:" >&2
  echo "$actual" >&2
  exit 1
fi
echo "check-vst3-exports: $1 exports only its entry points"
