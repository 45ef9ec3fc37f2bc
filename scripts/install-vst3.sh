#!/usr/bin/env bash
# Installs the built plug-in where Linux VST 3 hosts look for a user's plug-ins, or removes it.
#
#   scripts/install-vst3.sh [BUILD_DIR]     copies BUILD_DIR/Merivane.vst3 (default build/) to
#                                           ~/.vst3/Merivane.vst3, replacing an older copy
#   scripts/install-vst3.sh --remove        deletes ~/.vst3/Merivane.vst3 again
#
# The new bundle is copied next to the old one first and then moved into its place, so a failed
# copy leaves the installed plug-in as it was.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target_dir=$HOME/.vst3
target=$target_dir/Merivane.vst3

if [[ ${1:-} == --remove ]]; then
  rm -rf -- "$target"
  echo "install-vst3: removed $target"
  exit 0
fi

build=${1:-build}
[[ $build == /* ]] || build=$root/$build
bundle=$build/Merivane.vst3
if [[ ! -f $bundle/Contents/x86_64-linux/Merivane.so ]]; then
  echo "install-vst3: no built plug-in at $bundle (run scripts/test.sh first)" >&2
  exit 1
fi

mkdir -p -- "$target_dir"
staging=$(mktemp -d "$target_dir/.Merivane.vst3.XXXXXX")
trap 'rm -rf -- "$staging"' EXIT
cp -R -- "$bundle" "$staging/Merivane.vst3"
rm -rf -- "$target"
mv -- "$staging/Merivane.vst3" "$target"
echo "install-vst3: installed $target (remove it with scripts/install-vst3.sh --remove)"
