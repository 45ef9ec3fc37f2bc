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

display=":$((90 + RANDOM % 500))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  DISPLAY="$display" xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY="$display" "$build/tests/qel_editor_outside_run" "$@"
