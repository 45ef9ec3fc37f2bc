#!/usr/bin/env bash
# Runs the editor's X11 window tests under a virtual display (Xvfb): the windows embedded in a
# real X11 parent window that the tests make as a host would, own windows with their hints, input
# sent to them, and nothing of ours left behind. Without a display these tests skip in the plain
# suite; here a display is asked for (QEL_X11_REQUIRED), so a case that finds none fails, and so
# does the check when the display does not start or stops answering. Usage: scripts/x11-check.sh
# [build folder]. Needs Xvfb (scripts/install-deps.sh).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"

. scripts/lib/virtual-display.sh
trap stop_virtual_display EXIT
start_virtual_display 90 500 -noreset

# Runs one test program's X11 cases; the display must still answer once they are done.
run_cases() { # program, filter
  DISPLAY="$display" QEL_X11_REQUIRED=1 "$build/tests/$1" --gtest_filter="$2"
  if ! virtual_display_answers; then
    echo "the virtual display $display stopped answering during $1's cases" >&2
    exit 1
  fi
}

run_cases qel_tests_ui 'RendererX11*:*X11*'
# The editor's run loop over a host's loop, and the editor view in a host's window.
run_cases qel_tests_vst3 '*X11*'
# Merivane's own editor in a host's window at every scale, against its off-screen picture.
run_cases qel_tests_plugins '*X11*'
