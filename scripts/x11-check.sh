#!/usr/bin/env bash
# Runs the editor's X11 window tests under a virtual display (Xvfb): the windows embedded in a
# real X11 parent window that the tests make as a host would, own windows with their hints, input
# sent to them, and nothing of ours left behind. Without a display these tests skip in the plain
# suite. Usage: scripts/x11-check.sh [build folder]. Needs Xvfb (scripts/install-deps.sh).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"

. scripts/lib/virtual-display.sh
trap stop_virtual_display EXIT
start_virtual_display 90 500 -noreset

DISPLAY="$display" "$build/tests/qel_tests_ui" --gtest_filter='RendererX11*:*X11*'
# The editor's run loop over a host's loop, and the editor view in a host's window.
DISPLAY="$display" "$build/tests/qel_tests_vst3" --gtest_filter='*X11*'
# Merivane's own editor in a host's window at every scale, against its off-screen picture.
DISPLAY="$display" "$build/tests/qel_tests_plugins" --gtest_filter='*X11*'
