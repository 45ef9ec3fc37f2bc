#!/usr/bin/env bash
# Chooses the plug-in's programs from Ardour 7's own preset menu (the processor's context menu in
# the Mixer, Presets) as a user would, under a virtual display, and prints PASS or FAULT for each
# check. Not part of CI, as scripts/ardour-check.sh.
#
#   scripts/ardour-presets-check.sh [BUILD_DIR]      (default build/; needs BUILD_DIR/Merivane.vst3)
#
# After each choice the session is saved (Ctrl+S) and its file read: Ardour's values of SDelay0..4
# must be the digits of the program's delay in samples (Ardour learnt that the values changed),
# and Ardour's preset label the program's name.
# 1. Transport playing, the plug-in's editor never opened yet: "32 samples".
# 2. The plug-in's editor open: "2048 samples"; then the editor closed: "64 samples".
# 3. Transport stopped: "128 samples".
# 4. A user preset of Ardour's own: "+" (New Preset...) "UserA" in "128 samples", then
#    "32 samples", then "UserA": Ardour's label says "UserA" and the values are 128 samples; then
#    "32 samples" again still loads 32 samples.
# Pictures of each open menu are kept in BUILD_DIR/ardour-presets-check.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/lib/ardour.sh
ardour_setup ardour-presets-check "${1:-build}" ''
ardour_display

# The rows of the preset menu, in Ardour's order (names sorted; a user's presets among them).
rows_of() { # rows_of PICTURE: the screen y of each row of the Presets submenu that has a check box
  python3 - "$1" <<'PY'
# The boxes are small dark squares in one column left of the names: the column with the most
# dark pixels near the submenu's left edge, each run of 7 or more of them one row.
import sys
sys.path.insert(0, "scripts/lib")
import picture
w, h, pixel = picture.load(sys.argv[1])
dark = lambda x, y: sum(pixel(x, y)) < 60
best = []
for x in range(560, 640):
    ys = [y for y in range(150, 800) if dark(x, y)]
    if len(ys) > len(best):
        best = ys
rows, start, prev = [], None, None
for y in best + [10 ** 6]:
    if start is not None and y == prev + 1:
        prev = y
        continue
    if start is not None and prev - start >= 6:
        rows.append((start + prev) // 2)
    start = prev = y
print(" ".join(map(str, rows)))
PY
}

# pick INDEX WHAT: the processor's menu, Presets, then the INDEX-th preset row (0: the first one
# below "Reset Plugin").
pick() {
  xdotool mousemove "$px" "$py" click 3
  sleep 1.5
  xdotool mousemove 355 219
  sleep 1.5
  xdotool mousemove 627 219
  sleep 1
  snap "menu-$2"
  local rows
  read -r -a rows < <(rows_of "$out/$shot-menu-$2.png")
  if ((${#rows[@]} <= $1)); then
    echo "ardour-presets-check: the preset menu has no row $1 (see $shot-menu-$2.png)" >&2
    exit 1
  fi
  xdotool mousemove 627 "${rows[$1]}"
  sleep 0.7
  xdotool click 1
  sleep 2.5
}

faults=0
# expect WHAT DIGITS LABEL: saves the session and compares Ardour's SDelay0..4 and preset label.
expect() {
  xdotool mousemove 640 400 key ctrl+s
  sleep 3
  local got
  got=$(python3 - "$session/sess.ardour" <<'PY'
import re, sys
x = open(sys.argv[1]).read()
ports = dict(re.findall(r'<Port id="(\d+)" value="([^"]+)"', x))
digits = "".join(str(round(float(ports.get(str(i), "nan")) * 9)) for i in range(7, 12))
label = (re.findall(r'last-preset-label="([^"]*)"', x) or [""])[0]
print(digits, label)
PY
)
  if [[ $got == "$2 $3" ]]; then
    echo "ardour-presets-check: PASS $1: SDelay0..4 and label $got"
  else
    echo "ardour-presets-check: FAULT $1: SDelay0..4 and label $got, expected $2 $3"
    faults=$((faults + 1))
  fi
}

open_session first
find_processor_box first
xdotool mousemove 640 400 key space
sleep 2
pick 4 32-before-any-editor
expect "playing, before any editor" 23000 "32 samples"

xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
editor=$(window "Merivane")
[[ -n $editor ]] || { snap no-editor; echo "ardour-presets-check: the plug-in's editor did not open" >&2; exit 1; }
sleep 3
xdotool windowmove "$editor" 700 500
sleep 1
pick 2 2048-editor-open
expect "editor open" 84020 "2048 samples"
# A second double click hides the editor again.
xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
sleep 2
pick 7 64-editor-closed
expect "editor closed" 46000 "64 samples"

xdotool mousemove 640 400 key space
sleep 2
pick 1 128-stopped
expect "stopped" 82100 "128 samples"

# New Preset... is the submenu's first row.
xdotool mousemove "$px" "$py" click 3
sleep 1.5
xdotool mousemove 355 219
sleep 1.5
xdotool mousemove 627 219
sleep 0.7
xdotool click 1
sleep 2
snap new-preset
xdotool type --delay 100 "UserA"
xdotool key Return
sleep 2
pick 4 32-before-usera
expect "32 samples after saving UserA" 23000 "32 samples"
pick 11 usera
expect "UserA after 32 samples" 82100 "UserA"
pick 4 32-after-usera
expect "32 samples after UserA" 23000 "32 samples"
echo "ardour-presets-check: $faults faults; the pictures are in $out"
((faults == 0))
