#!/usr/bin/env bash
# The editor's weight as a host sees it: builds the bundle and build/tests/qel_editor_outside_run,
# starts a virtual display of its own (Xvfb) and runs the program there; its arguments go to the
# program (--seconds S per round, default 20; --rounds N of each kind, default 3). The audio thread
# runs at SCHED_FIFO where that is permitted (root or CAP_SYS_NICE, or an rtprio limit), else at
# normal priority, and the output says which. Builds in BUILD_DIR (default build/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
if [ ! -d "$build" ]; then
  cmake -S "$here" -B "$build" -G Ninja
fi
cmake --build "$build" -j3 --target qel_editor_outside_run

. "$here/scripts/lib/virtual-display.sh"
trap stop_virtual_display EXIT
start_virtual_display -noreset
DISPLAY="$display" "$build/tests/qel_editor_outside_run" "$@"
