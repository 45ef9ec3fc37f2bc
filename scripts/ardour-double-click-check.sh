#!/usr/bin/env bash
# Checks in Ardour 7 (Debian's `ardour`) that a double click's second press acts only where its
# first went, under a virtual display (Xvfb), driven with xdotool. Prints PASS or FAULT for each
# check and ends non-zero after a FAULT. Not part of CI, as scripts/ardour-check.sh.
#
#   scripts/ardour-double-click-check.sh [--window-manager] [BUILD_DIR]
#                                           (default build/; needs BUILD_DIR/Merivane.vst3)
#
# The session and the editor open as in scripts/ardour-check.sh; with --window-manager a window
# manager (openbox) then starts, as in scripts/ardour-keys-check.sh, and frames the windows. The
# editor's window is moved to 300,300 so that the quick routing list opens below its button, over
# the output gain knob.
# 1. The knob is dragged up: its read-out (the number under it) must change from 0.0.
#    Look at <n>-dragged.png.
# 2. The quick routing list (the arrow beside "Routing" in the second row) opens; the pointer
#    rests on its "Dual Mono" row at the point of the row nearest the knob's middle (look at
#    <n>-list.png: the row lit, the knob hidden beneath) and double-clicks there. The list must
#    close, the routing must change (the group button left of "Copy to" reads "Left", no longer
#    "STEREO", and the meter shows one channel) and the read-out must be drawn as after the drag,
#    pixel for pixel (not 0.0). Look at <n>-row-double-clicked.png.
# 3. A double click on the knob itself must reset it: its read-out drawn as before the drag (0.0).
#    Look at <n>-knob-double-clicked.png.
# The places below are those of the editor at 100 %, Ardour's row above the plug-in included.
# Pictures are kept as BUILD_DIR/ardour-double-click-check/<n>-<what>.png (with a window manager,
# BUILD_DIR/ardour-double-click-check-wm/).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/lib/ardour.sh
with_wm=no
if [[ ${1:-} == --window-manager ]]; then
  with_wm=yes
  shift
  command -v openbox >/dev/null || { echo "ardour-double-click-check: openbox is not installed" >&2; exit 1; }
fi
ardour_setup "ardour-double-click-check$([[ $with_wm == yes ]] && echo -wm)" "${1:-build}" ''
ardour_display

# The knob's middle, its read-out (a box around the number), the group button (its name) and the
# quick routing list's button.
KNOB_X=230 KNOB_Y=137
READOUT=(200 174 262 194)
GROUP=(8 42 68 62)
ROUTING_LIST_X=99 ROUTING_LIST_Y=82
# The list's rows: the first row's middle 12 pixels below the list window's top, one row every 27.
ROW_FIRST=12 ROW_HEIGHT=27 DUAL_MONO_ROW=1
park() { xdotool mousemove 1270 1015; sleep 1; }

# same_area A B X0 Y0 X1 Y1: whether pictures A and B draw that box of the editor's window alike;
# prints how many of its pixels differ.
same_area() {
  python3 - "$1" "$2" $((X + $3)) $((Y + $4)) $((X + $5)) $((Y + $6)) <<'PY'
import sys
sys.path.insert(0, "scripts/lib")
import picture
_, _, a = picture.load(sys.argv[1])
_, _, b = picture.load(sys.argv[2])
x0, y0, x1, y1 = map(int, sys.argv[3:7])
differ = sum(a(x, y) != b(x, y) for y in range(y0, y1) for x in range(x0, x1))
print(differ)
sys.exit(0 if differ == 0 else 1)
PY
}
same_readout() { same_area "$1" "$2" "${READOUT[@]}"; }

faults=0
verdict() { # verdict OK WHAT...
  if [[ $1 == yes ]]; then
    echo "ardour-double-click-check: PASS ${*:2}"
  else
    echo "ardour-double-click-check: FAULT ${*:2}"
    faults=$((faults + 1))
  fi
}

open_session first
open_editor first
[[ $with_wm == yes ]] && start_window_manager
xdotool windowmove "$editor" 300 300
sleep 2
park
read -r X Y WIDTH HEIGHT < <(place_of "$editor")
echo "ardour-double-click-check: editor window at $X,$Y, ${WIDTH}x$HEIGHT"
snap unity
unity=$out/$shot-unity.png

# --- 1. the knob dragged up (again if a loaded display dropped the moves)
for attempt in 1 2 3; do
  xdotool mousemove $((X + KNOB_X)) $((Y + KNOB_Y)) mousedown 1
  for _ in $(seq 8); do
    xdotool mousemove_relative -- 0 -5
    sleep 0.1
  done
  xdotool mouseup 1
  park
  snap dragged
  dragged=$out/$shot-dragged.png
  same_readout "$unity" "$dragged" >/dev/null || break
done
if same_readout "$unity" "$dragged" >/dev/null; then
  echo "ardour-double-click-check: dragging the knob did not change its read-out (see $dragged)" >&2
  exit 1
fi
echo "ardour-double-click-check: the knob dragged up; look at $shot-dragged.png"

# --- 2. the quick routing list, a double click on its Dual Mono row over the knob
before=$(visible)
xdotool mousemove $((X + ROUTING_LIST_X)) $((Y + ROUTING_LIST_Y)) click 1
list=
for _ in $(seq 20); do
  sleep 0.25
  list=$(comm -13 <(echo "$before") <(visible) | head -n 1)
  [[ -n $list ]] && break
done
[[ -n $list ]] || { snap no-list; echo "ardour-double-click-check: the quick routing list did not open" >&2; exit 1; }
read -r lx ly lw lh < <(place_of "$list")
echo "ardour-double-click-check: quick routing list at $lx,$ly, ${lw}x$lh"
row_y=$((ly + ROW_FIRST + DUAL_MONO_ROW * ROW_HEIGHT))
# The row's point nearest the knob's middle: the knob's own column, the row's middle (the row is
# lower than the knob's ring).
kx=$((X + KNOB_X)) ky=$((Y + KNOB_Y))
if ((kx < lx || kx >= lx + lw || ky - row_y > 30 || row_y - ky > 30)); then
  echo "ardour-double-click-check: the Dual Mono row does not lie over the knob" >&2
  exit 1
fi
xdotool mousemove "$kx" "$row_y"
sleep 1
snap list
echo "ardour-double-click-check: look at $shot-list.png: Dual Mono lit under the pointer at $kx,$row_y, over the knob"
xdotool click --repeat 2 --delay 80 1
sleep 1
if visible | grep -qx "$list"; then open=yes; else open=no; fi
park
snap row-double-clicked
[[ $open == no ]] && closed=yes || closed=no
verdict $closed "the double click on Dual Mono closed the list"
differ=$(same_area "$dragged" "$out/$shot-row-double-clicked.png" "${GROUP[@]}") && routed=no || routed=yes
verdict $routed "Dual Mono was chosen: the group button's name changed ($differ pixels differ)"
differ=$(same_readout "$dragged" "$out/$shot-row-double-clicked.png") && kept=yes || kept=no
verdict $kept "the knob kept its value: its read-out is drawn as after the drag ($differ pixels differ;" \
  "$shot-row-double-clicked.png against $(basename "$dragged"))"
differ=$(same_readout "$unity" "$out/$shot-row-double-clicked.png") && reset=yes || reset=no
[[ $reset == yes ]] && verdict no "the knob was reset to 0.0 by the second press"
# --- 3. a double click on the knob itself resets it
xdotool mousemove "$kx" "$ky" click --repeat 2 --delay 80 1
park
snap knob-double-clicked
differ=$(same_readout "$unity" "$out/$shot-knob-double-clicked.png") && reset=yes || reset=no
verdict $reset "a double click on the knob reset it: its read-out is drawn as before the drag, 0.0 ($differ pixels" \
  "differ; $shot-knob-double-clicked.png against $(basename "$unity"))"
echo "ardour-double-click-check: $faults faults; the pictures are in $out"
((faults == 0))
