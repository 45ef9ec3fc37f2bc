#!/usr/bin/env bash
# Tries the built plug-in in Ardour 7 (Debian's `ardour`) as a user would, under a virtual display
# (Xvfb), driven with xdotool. Not part of CI: Ardour is large and its windows move between
# versions, so this script takes pictures and prints what it did; a person looks at them.
#
#   scripts/ardour-check.sh [BUILD_DIR]      (default build/; needs BUILD_DIR/Merivane.vst3)
#
# 1. A session is made without a GUI (ardour7-lua, the Dummy audio back end): one stereo track
#    with Merivane, its Bypass parameter set on, saved and closed.
# 2. Ardour's GUI opens that session (a home folder of its own under BUILD_DIR/ardour-check, the
#    plug-in in its ~/.vst3; what Ardour asks first is answered: the Dummy back end, Start), the
#    Mixer is shown and the plug-in's editor opened with a double click on its processor box.
#    Look at <n>-first-editor.png: Bypass drawn on, Undo drawn disabled.
# 3. 1 2 0 Return typed into the delay box. Look at <n>-typed.png: the read-out says 120.00 Msec.
# 4. The preset manager: its delete clicked on a Session Bank preset (disabled: nothing opens),
#    then one click on Close must close it (printed).
# 5. Saved with Ctrl+S, Ardour ended and started on the session again. Look at
#    <n>-again-editor.png: Bypass on, 120.00 Msec, Undo disabled.
# Every picture is kept as BUILD_DIR/ardour-check/<n>-<what>.png, Ardour's log as ardour.log.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/lib/ardour.sh
ardour_setup ardour-check "${1:-build}" 'ARDOUR.LuaAPI.set_processor_param(p, 0, 1)
print("bypass set:", ARDOUR.LuaAPI.get_processor_param(p, 0))'
grep "bypass set:" "$out/make-session.log"

# --- 2. the GUI on a display of our own
ardour_display

# The preset manager's own places at 100 %: the delete of its presets and its Close.
PM_DELETE_X=265 PM_DELETE_Y=208 PM_CLOSE_X=417 PM_CLOSE_Y=22

# A click at a place of the editor's window (Ardour's row above the plug-in included), the pointer
# parked after it.
click_editor() { click_at $((X + $1)) $((Y + $2)); }
# A click at a place of the screen, the pointer parked after it.
click_at() {
  xdotool mousemove "$1" "$2" click 1
  sleep 1
  xdotool mousemove 1270 1015
  sleep 1
}

open_session first
open_editor first
echo "ardour-check: look at $shot-first-editor.png: Bypass on, Undo disabled"

# --- 3. 1 2 0 Return in the delay box (the places below are those of the editor at 100 %)
click_editor 88 190
xdotool type --delay 120 "120"
xdotool key Return
sleep 1
snap typed
echo "ardour-check: look at $shot-typed.png: the read-out says 120.00 Msec, Undo enabled"

# --- 4. the preset manager: its delete (disabled on the Session Bank's presets), then Close once
before=$(visible)
click_editor 57 82
manager=$(comm -13 <(echo "$before") <(visible) | sed -n 1p)
snap presets
if [[ -z $manager ]]; then
  echo "ardour-check: the preset manager did not open" >&2
else
  # The preset manager opens where it covers least of the editor: its buttons are found from its
  # own window's place (at 100 %).
  read -r mx my < <(xdotool getwindowgeometry --shell "$manager" |
    awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } END { print x, y }')
  echo "ardour-check: preset manager at $mx,$my"
  opened=$(visible)
  click_at $((mx + PM_DELETE_X)) $((my + PM_DELETE_Y))
  [[ -z $(comm -13 <(echo "$opened") <(visible)) ]] || echo "ardour-check: the delete opened a window"
  snap deleted
  click_at $((mx + PM_CLOSE_X)) $((my + PM_CLOSE_Y))
  if visible | grep -x "$manager" >/dev/null; then
    echo "ardour-check: FAULT: one click on Close left the preset manager open"
  else
    echo "ardour-check: one click on Close closed the preset manager"
  fi
  snap closed
fi

# --- 5. saved by Ardour (Ctrl+S), Ardour ended, the session opened again
xdotool mousemove 640 400 key ctrl+s
sleep 3
kill "$ardour_pid" 2>/dev/null || true
wait "$ardour_pid" 2>/dev/null || true
ardour_pid=
open_session again
open_editor again
echo "ardour-check: look at $shot-again-editor.png: Bypass on, 120.00 Msec, Undo disabled"
echo "ardour-check: done; the pictures are in $out"
