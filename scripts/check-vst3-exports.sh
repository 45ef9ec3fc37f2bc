#!/usr/bin/env bash
# Checks that a built plug-in library shows its host exactly the three VST 3 entry points, and
# that it takes no more than a word of the thread-local block every thread of the host carries
# (a library's thread-local segment is laid out with the host's threads once one of its variables
# is reached the initial-exec way, and a host may have little of that room left).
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

# The TLS program header's memory size (its sixth column), in bytes; none is 0.
tls=$(readelf -lW "$1" | awk '$1 == "TLS" { print $6 }')
tls=$((${tls:-0}))
if [[ $tls -gt 8 ]]; then
  echo "check-vst3-exports: $1 takes $tls bytes of thread-local storage, more than a word" >&2
  exit 1
fi
echo "check-vst3-exports: $1 takes $tls bytes of thread-local storage"
