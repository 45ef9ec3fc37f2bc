#!/usr/bin/env bash
# Checks in Ardour 7 (Debian's `ardour`) that the host's shortcuts work again once typing in the
# plug-in's editor ends, under a virtual display with a window manager (openbox: it gives the
# focus to a window on a click, as a desktop does), driven with xdotool. Prints PASS or FAULT for
# each check and ends non-zero after a FAULT. Not part of CI, as scripts/ardour-check.sh.
#
#   scripts/ardour-keys-check.sh [BUILD_DIR]      (default build/; needs BUILD_DIR/Merivane.vst3)
#
# The session and the editor open as in scripts/ardour-check.sh; then the window manager starts and
# the editor's window is activated. Space must start playback (the primary clock moves) and stop it
# again (the clock stays): before any click into a box, after a number typed into the delay box and
# Return, and after one typed and Escape; both again with Ardour's main window active before the
# click into the box. Each wait is for a condition, bounded. Pictures are kept as
# BUILD_DIR/ardour-keys-check/<n>-<what>.png.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/lib/ardour.sh
command -v openbox >/dev/null || { echo "ardour-keys-check: openbox is not installed" >&2; exit 1; }
ardour_setup ardour-keys-check "${1:-build}" ''
ardour_display

open_session first
open_editor first
# The window manager takes the windows as they are; the editor's window goes below Ardour's
# transport bar, whose clock shows whether the transport rolls.
start_window_manager
xdotool windowmove "$editor" 300 450
xdotool windowactivate --sync "$editor" 2>/dev/null
sleep 2
# The plug-in's window inside Ardour's: its place on the screen (Ardour's row above it included).
read -r left top < <(xwininfo -id "$editor" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')
echo "ardour-keys-check: editor window at $left,$top"
snap activated

# The band of Ardour's main window with the clocks (its top 110 rows right of the Mixer's list),
# taken twice a second apart: whether it changed.
band_changes() {
  snap band-a >/dev/null
  local a=$out/$shot-band-a.png
  sleep 1
  snap band-b >/dev/null
  python3 - "$a" "$out/$shot-band-b.png" <<'PY'
import sys
sys.path.insert(0, "scripts/lib")
import picture
_, _, a = picture.load(sys.argv[1])
_, _, b = picture.load(sys.argv[2])
changed = any(a(x, y) != b(x, y) for y in range(40, 110) for x in range(580, 1280, 2))
sys.exit(0 if changed else 1)
PY
}
# rolls WANTED: waits (10 s at most) until the clock moves (yes) or stays (no).
rolls() {
  for _ in $(seq 10); do
    if band_changes; then [[ $1 == yes ]] && return 0; else [[ $1 == no ]] && return 0; fi
  done
  return 1
}

# The window that holds the keyboard, as the server says.
focused() { xdotool getwindowfocus -f 2>/dev/null || echo none; }

faults=0
# space_works WHEN: Space with the pointer over the editor starts playback, and Space stops it.
space_works() {
  xdotool mousemove $((left + 270)) $((top + 330))
  if ! rolls no; then
    echo "ardour-keys-check: the transport does not stand still before Space ($1)" >&2
    exit 1
  fi
  xdotool key space
  if rolls yes; then
    echo "ardour-keys-check: PASS $1: Space starts playback"
  else
    echo "ardour-keys-check: FAULT $1: Space does not start playback (the keyboard is on window $(focused);" \
      "the editor's is $editor)"
    snap "fault-$faults"
    faults=$((faults + 1))
    return
  fi
  xdotool key space
  rolls no || { echo "ardour-keys-check: Space does not stop playback ($1)" >&2; exit 1; }
}

# focus_leaves WINDOW: waits (10 s at most) until the keyboard is on another window than WINDOW.
focus_leaves() {
  for _ in $(seq 50); do
    [[ $(focused) != "$1" ]] && return 0
    sleep 0.2
  done
  return 1
}

# type_then KEYS END [WINDOW]: a click into the delay box (at 100 %, 88,190 of the plug-in's window
# with Ardour's row), KEYS typed once the box has the keyboard, then END. With WINDOW, that window is
# made the active one first, so that the click into the box is the one that makes the window
# manager focus the editor's.
type_then() {
  if [[ -n ${3:-} ]]; then
    xdotool mousemove 640 200
    xdotool windowactivate --sync "$3" 2>/dev/null
  fi
  local before typing
  before=$(focused)
  xdotool mousemove $((left + 88)) $((top + 190))
  sleep 0.5
  xdotool click 1
  if ! focus_leaves "$before"; then
    echo "ardour-keys-check: the delay box did not take the keyboard" >&2
    exit 1
  fi
  typing=$(focused)
  xdotool type --delay 120 "$1"
  xdotool key "$2"
  focus_leaves "$typing" || true
  snap "typed-$2"
  echo "ardour-keys-check: typed $1 and $2; the keyboard went from window $typing to $(focused)"
}

main=$(xdotool search --onlyvisible --name "^\*?sess - Ardour" | sed -n 1p)
space_works "before a click into a box"
type_then 120 Return
space_works "after typing and Return"
type_then 9 Escape
space_works "after typing and Escape"
type_then 250 Return "$main"
space_works "after typing and Return from Ardour's main window"
type_then 7 Escape "$main"
space_works "after typing and Escape from Ardour's main window"
echo "ardour-keys-check: $faults faults; the pictures are in $out"
((faults == 0))
