#!/usr/bin/env bash
# Scans the built bundle with a real host's plug-in scanner (Ardour's, from the Debian package
# ardour) and checks that it reports the plug-in with its name, vendor and category.
#   scripts/vst3-scan.sh [BUNDLE]        (default build/Merivane.vst3)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bundle=${1:-$root/build/Merivane.vst3}
[[ $bundle == /* ]] || bundle=$PWD/$bundle

scanner=$(dpkg -L ardour 2>/dev/null | grep -E '/ardour-vst3-scanner$' | sed -n 1p || true)
if [[ -z $scanner || ! -x $scanner ]]; then
  echo "vst3-scan: ardour-vst3-scanner not found (install the Debian package ardour)" >&2
  exit 1
fi
if [[ ! -d $bundle ]]; then
  echo "vst3-scan: no bundle at $bundle (build first)" >&2
  exit 1
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# The scanner's libraries live beside it; its cache goes into a home of its own.
out=$(HOME=$home XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
  LD_LIBRARY_PATH=$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  "$scanner" -v -f "$bundle" 2>&1) || { echo "$out" >&2; echo "vst3-scan: the scanner failed" >&2; exit 1; }
cache=$(find "$home" -name '*.v3i' -type f -print -quit)
if [[ -z $cache ]]; then
  echo "$out" >&2
  echo "vst3-scan: the scanner indexed no plug-in" >&2
  exit 1
fi
for expected in 'name="Merivane"' 'vendor="Quelmar"' 'category="Fx|Delay"'; do
  if ! grep -qF "$expected" "$cache"; then
    cat "$cache" >&2
    echo "vst3-scan: the index lacks $expected" >&2
    exit 1
  fi
done
echo "vst3-scan: Ardour's scanner reports Merivane by Quelmar, Fx|Delay"
