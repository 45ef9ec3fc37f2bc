#!/usr/bin/env bash
# Drives the desktop's real file chooser (zenity) under a virtual display with xdotool, as a user
# would: the file dialog's save request answers a typed name. Usage: scripts/real-chooser-check.sh
# [build folder]. Needs Xvfb, zenity and xdotool (scripts/install-deps.sh installs them).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"

display=":$((90 + RANDOM % 500))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  DISPLAY="$display" xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done

DISPLAY="$display" QEL_REAL_CHOOSER=1 NO_AT_BRIDGE=1 \
  "$build/tests/qel_tests_ui" --gtest_filter='FileDialogTest.RealZenitySaveAnswersATypedName'
