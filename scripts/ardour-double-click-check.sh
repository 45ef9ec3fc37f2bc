#!/usr/bin/env bash
# Checks in Ardour 7 (Debian's `ardour`) that every later press of a quick run of clicks acts only
# where its first went, under a virtual display (Xvfb), driven with xdotool: one table over runs
# of 2, 3 and 4 presses. Prints PASS or FAULT for each check and ends non-zero after a FAULT. Not
# part of CI, as scripts/ardour-check.sh.
#
#   scripts/ardour-double-click-check.sh [--window-manager] [BUILD_DIR]
#                                           (default build/; needs BUILD_DIR/Merivane.vst3)
#
# The session and the editor open as in scripts/ardour-check.sh; with --window-manager a window
# manager (openbox) then starts, as in scripts/ardour-keys-check.sh, and frames the windows. The
# editor's window is moved to 300,300 so that the quick routing list opens below its button, over
# the output gain knob. For each run of N presses (80 ms apart):
# 1. The knob is dragged up: its read-out (the number under it) must change from 0.0.
#    Look at <n>-N-dragged.png.
# 2. The quick routing list (the arrow beside "Routing" in the second row) opens; the pointer
#    rests on its "2.1 Stereo" row at the point of the row nearest the knob's middle (look at
#    <n>-N-list.png: the row lit, the knob hidden beneath) and clicks N times there. The list must
#    close, the routing must change (the group button left of "Copy to" reads "Front", no longer
#    "STEREO") and the read-out must be drawn as after the drag, pixel for pixel (not 0.0). Look
#    at <n>-N-row-clicked.png.
# 3. One click on the list's first row ("Default Stereo") takes the routing off 2.1 Stereo (the
#    group button no longer reads "Front"), so that the next run changes it again.
# 4. N presses on the knob itself must reset it (its second press is a double click there, and
#    the others leave it): its read-out drawn as before the drag (0.0).
#    Look at <n>-N-knob-clicked.png.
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
ROW_FIRST=12 ROW_HEIGHT=27 CHOSEN_ROW=1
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

# Opens the quick routing list with a click on its button: the list's window in `list`, its place
# in lx, ly, lw and lh.
open_routing_list() {
  local before
  before=$(visible)
  xdotool mousemove $((X + ROUTING_LIST_X)) $((Y + ROUTING_LIST_Y)) click 1
  list=
  for _ in $(seq 20); do
    sleep 0.25
    list=$(comm -13 <(echo "$before") <(visible) | sed -n 1p)
    [[ -n $list ]] && break
  done
  [[ -n $list ]] || { snap no-list; echo "ardour-double-click-check: the quick routing list did not open" >&2; exit 1; }
  read -r lx ly lw lh < <(place_of "$list")
  echo "ardour-double-click-check: quick routing list at $lx,$ly, ${lw}x$lh"
}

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

for presses in 2 3 4; do
  echo "ardour-double-click-check: runs of $presses presses"
  # --- 1. the knob dragged up (again if a loaded display dropped the moves)
  for attempt in 1 2 3; do
    xdotool mousemove $((X + KNOB_X)) $((Y + KNOB_Y)) mousedown 1
    for _ in $(seq 8); do
      xdotool mousemove_relative -- 0 -5
      sleep 0.1
    done
    xdotool mouseup 1
    park
    snap "$presses-dragged"
    dragged=$out/$shot-$presses-dragged.png
    same_readout "$unity" "$dragged" >/dev/null || break
  done
  if same_readout "$unity" "$dragged" >/dev/null; then
    echo "ardour-double-click-check: dragging the knob did not change its read-out (see $dragged)" >&2
    exit 1
  fi
  echo "ardour-double-click-check: the knob dragged up; look at $(basename "$dragged")"

  # --- 2. the quick routing list, a run of clicks on its 2.1 Stereo row over the knob
  open_routing_list
  row_y=$((ly + ROW_FIRST + CHOSEN_ROW * ROW_HEIGHT))
  # The row's point nearest the knob's middle: the knob's own column, the row's middle (the row is
  # lower than the knob's ring).
  kx=$((X + KNOB_X)) ky=$((Y + KNOB_Y))
  if ((kx < lx || kx >= lx + lw || ky - row_y > 30 || row_y - ky > 30)); then
    echo "ardour-double-click-check: the 2.1 Stereo row does not lie over the knob" >&2
    exit 1
  fi
  xdotool mousemove "$kx" "$row_y"
  sleep 1
  snap "$presses-list"
  echo "ardour-double-click-check: look at $shot-$presses-list.png: 2.1 Stereo lit under the pointer at $kx,$row_y," \
    "over the knob"
  xdotool click --repeat "$presses" --delay 80 1
  sleep 1
  if visible | grep -x "$list" >/dev/null; then open=yes; else open=no; fi
  park
  snap "$presses-row-clicked"
  clicked=$out/$shot-$presses-row-clicked.png
  [[ $open == no ]] && closed=yes || closed=no
  verdict $closed "$presses presses on 2.1 Stereo closed the list"
  differ=$(same_area "$dragged" "$clicked" "${GROUP[@]}") && routed=no || routed=yes
  verdict $routed "$presses presses: 2.1 Stereo was chosen: the group button's name changed ($differ pixels differ)"
  differ=$(same_readout "$dragged" "$clicked") && kept=yes || kept=no
  verdict $kept "$presses presses: the knob kept its value: its read-out is drawn as after the drag ($differ pixels" \
    "differ; $(basename "$clicked") against $(basename "$dragged"))"

  # --- 3. the routing off 2.1 Stereo again, with one click on the first row
  [[ $open == yes ]] && xdotool key Escape && sleep 1
  open_routing_list
  xdotool mousemove $((lx + lw / 2)) $((ly + ROW_FIRST)) click 1
  sleep 1
  park
  snap "$presses-routing-back"
  if same_area "$clicked" "$out/$shot-$presses-routing-back.png" "${GROUP[@]}" >/dev/null; then
    echo "ardour-double-click-check: the first row did not take the routing off 2.1 Stereo" \
      "(see $shot-$presses-routing-back.png)" >&2
    exit 1
  fi

  # --- 4. a run of clicks on the knob itself resets it
  xdotool mousemove "$kx" "$ky" click --repeat "$presses" --delay 80 1
  park
  snap "$presses-knob-clicked"
  differ=$(same_readout "$unity" "$out/$shot-$presses-knob-clicked.png") && reset=yes || reset=no
  verdict $reset "$presses presses on the knob reset it: its read-out is drawn as before the drag, 0.0 ($differ" \
    "pixels differ; $shot-$presses-knob-clicked.png against $(basename "$unity"))"
done
echo "ardour-double-click-check: $faults faults; the pictures are in $out"
((faults == 0))
