#!/usr/bin/env bash
# Opens the windows of two Merivane editors in Ardour 7 where the screen has no free room for
# them, under a virtual display (1280 x 1024) with a window manager (openbox), and prints where
# each window opened. Not part of CI, as scripts/ardour-check.sh: a person looks at the pictures.
#
#   scripts/ardour-placement-check.sh [BUILD_DIR]     (default build/; needs BUILD_DIR/Merivane.vst3)
#
# The session's track holds two instances. Both editors open from their processor boxes, openbox
# frames them, and their windows are moved to 0,0 and 370,560 (title bars included). Then, each
# for the first time: Colors of the first (closed again), Colors of the second (left open), Presets
# of the second (closed again), Settings of the second and of the first (left open). Look at
# <n>-<what>.png: no window over a button, a title bar (its close button) or Ardour's row above a
# plug-in, where a place over only a meter, an empty panel or a status line's blank end exists,
# and no window on top of another.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/lib/ardour.sh
ardour_setup ardour-placement-check "${1:-build}" 'local second = ARDOUR.LuaAPI.new_plugin(s, id, ARDOUR.PluginType.VST3, "")
assert(not second:isnil(), "no second instance")
tracks:front():add_processor_by_index(second, 1, nil, true)
print("second instance added")'
grep -q "second instance added" "$out/make-session.log"
ardour_display

# The buttons in the plug-in's view at 100 %, from its top-left corner.
COLORS_X=202 COLORS_Y=48 PRESETS_X=55 PRESETS_Y=46 SETTINGS_X=38 SETTINGS_Y=366

# Ardour asks once whether to scan for plug-ins (its own scanner ran already): "No", in its
# bottom row left of "Yes".
no_scan() {
  local asked
  asked=$(xdotool search --onlyvisible --name "^Discover VST Plugins" 2>/dev/null | sed -n 1p) || true
  [[ -n $asked ]] || return 0
  eval "$(xdotool getwindowgeometry --shell "$asked")"
  xdotool mousemove $((X + WIDTH - 134)) $((Y + HEIGHT - 24)) click 1
  sleep 1
}

open_session first
sleep 4
no_scan
open_editor first 1
first=$editor
no_scan
before=$(visible)
# The first box, chosen now, is drawn with a red edge above and below: the second box is the third
# red row from the top.
find_processor_box second 3
xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
second=
for attempt in $(seq 60); do
  second=$(comm -13 <(echo "$before") <(visible) | while read -r id; do
    if [[ $(xdotool getwindowname "$id" 2>/dev/null) == *Merivane* ]]; then echo "$id"; fi
  done | sed -n 1p)
  [[ -n $second ]] && break
  # The question may come in the way of the double click: answered, and the box clicked again.
  if xdotool search --onlyvisible --name "^Discover VST Plugins" >/dev/null 2>&1; then
    no_scan
    xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
  fi
  sleep 0.5
done
[[ -n $second ]] || { snap no-second-editor; echo "$tag: the second editor did not open" >&2; exit 1; }
sleep 3
start_window_manager
sleep 2

# Each editor's whole window (openbox's frame included) to its place; the view's top-left corner
# (the plug-in's view fills the bottom of Ardour's window, 540 x 400 at 100 %) into vx, vy.
xdotool windowmove "$first" 0 0
xdotool windowmove "$second" 370 560
sleep 2
view_of() { # view_of WINDOW: the view's top-left corner on the screen
  read -r wx wy ww wh < <(place_of "$1")
  vx=$wx
  vy=$((wy + wh - 400))
}
view_of "$first"
echo "$tag: first editor's window at $(place_of "$first"), its view at $vx,$vy"
view_of "$second"
echo "$tag: second editor's window at $(place_of "$second"), its view at $vx,$vy"
xdotool mousemove 1270 1015
sleep 1
snap editors

# open_from EDITOR X Y WHAT: a click at (X, Y) of the editor's view and the window that opened,
# printed and kept in `opened`.
open_from() {
  local before
  # The editor above Ardour's own windows, as a user's click on it brings it.
  xdotool windowraise "$1"
  sleep 1
  view_of "$1"
  before=$(visible)
  xdotool mousemove $((vx + $2)) $((vy + $3)) click 1
  sleep 3
  xdotool mousemove 1270 1015
  sleep 1
  snap "$4"
  opened=$(comm -13 <(echo "$before") <(visible) | sed -n 1p)
  if [[ -z $opened ]]; then
    echo "$tag: FAULT: no window opened for $4"
    return
  fi
  echo "$tag: $4 at $(place_of "$opened")"
}
# close_from EDITOR X Y: the same button again.
close_from() {
  xdotool windowraise "$1"
  sleep 1
  view_of "$1"
  xdotool mousemove $((vx + $2)) $((vy + $3)) click 1
  sleep 2
  xdotool mousemove 1270 1015
  sleep 1
}

open_from "$first" $COLORS_X $COLORS_Y colors-of-the-first
close_from "$first" $COLORS_X $COLORS_Y
open_from "$second" $COLORS_X $COLORS_Y colors-of-the-second
open_from "$second" $PRESETS_X $PRESETS_Y presets-of-the-second
close_from "$second" $PRESETS_X $PRESETS_Y
open_from "$second" $SETTINGS_X $SETTINGS_Y settings-of-the-second
settings=$opened
open_from "$first" $SETTINGS_X $SETTINGS_Y settings-of-the-first
if [[ -n $settings && -n $opened && $(place_of "$settings") == "$(place_of "$opened")" ]]; then
  echo "$tag: FAULT: the two Settings windows stand on one another"
fi
echo "$tag: done; the pictures are in $out"
