#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for Merivane: installs the packages the build needs and the
# de_DE.UTF-8 locale, builds everything in build/, runs the test suite and, when it passes,
# installs the plug-in into the user's ~/.vst3 (scripts/install-vst3.sh --remove takes it out
# again). Run it as root (sudo scripts/setup.sh); once everything is installed it also runs as an
# ordinary user, and a second run only rebuilds what changed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/install-deps.sh"

# Started through sudo: build and install as the user who asked, so that build/ and the
# installed plug-in are theirs (-H: their home, where ~/.vst3 is).
if [[ $EUID -eq 0 && -n ${SUDO_USER:-} && $SUDO_USER != root ]] && command -v sudo >/dev/null; then
  exec sudo -H -u "$SUDO_USER" -- bash -c '"$1/scripts/test.sh" build && "$1/scripts/install-vst3.sh" build' _ "$root"
fi
"$root/scripts/test.sh" build
exec "$root/scripts/install-vst3.sh" build
