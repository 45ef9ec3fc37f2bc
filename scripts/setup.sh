#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for Merivane: installs the packages the build needs and the
# de_DE.UTF-8 locale, builds everything in build/ and runs the test suite. Run it as root
# (sudo scripts/setup.sh); once everything is installed it also runs as an ordinary user, and a
# second run only rebuilds what changed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/install-deps.sh"

# Started through sudo: build as the user who asked, so that build/ stays theirs.
if [[ $EUID -eq 0 && -n ${SUDO_USER:-} && $SUDO_USER != root ]] && command -v sudo >/dev/null; then
  exec sudo -u "$SUDO_USER" -- "$root/scripts/test.sh" build
fi
exec "$root/scripts/test.sh" build
