#!/usr/bin/env bash
# Runs the editor's X11 window tests under a virtual display (Xvfb): the windows embedded in a
# real X11 parent window that the tests make as a host would, own windows with their hints, input
# sent to them, and nothing of ours left behind. Without a display these tests skip in the plain
# suite. Usage: scripts/x11-check.sh [build folder]. Needs Xvfb (scripts/install-deps.sh).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"

display=":$((90 + RANDOM % 500))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  DISPLAY="$display" xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done

DISPLAY="$display" "$build/tests/qel_tests_ui" --gtest_filter='RendererX11*:*X11*'
# The editor's run loop over a host's loop, and the editor view in a host's window.
DISPLAY="$display" "$build/tests/qel_tests_vst3" --gtest_filter='*X11*'
# Merivane's own editor in a host's window at every scale, against its off-screen picture.
DISPLAY="$display" "$build/tests/qel_tests_plugins" --gtest_filter='*X11*'
