#!/usr/bin/env bash
# Drives the desktop's real file chooser (zenity) under a virtual display with xdotool, as a user
# would: the file dialog's save request answers a typed name. Usage: scripts/real-chooser-check.sh
# [build folder]. Needs Xvfb, zenity and xdotool (scripts/install-deps.sh installs them).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"

. scripts/lib/virtual-display.sh
trap stop_virtual_display EXIT
start_virtual_display

DISPLAY="$display" QEL_REAL_CHOOSER=1 NO_AT_BRIDGE=1 \
  "$build/tests/qel_tests_ui" --gtest_filter='FileDialogTest.RealZenitySaveAnswersATypedName'
