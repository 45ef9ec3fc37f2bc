#!/usr/bin/env bash
# Opens the plug-in's Settings window in Ardour 7 with the editor low on the screen, under a
# virtual display, and prints where Ardour put the editor and where the Settings window opened.
# Not part of CI, as scripts/ardour-check.sh.
#
#   scripts/ardour-settings-check.sh [BUILD_DIR]      (default build/; needs BUILD_DIR/Merivane.vst3)
#
# The editor's window is moved so that its bottom edge is 10 pixels above the screen's (1280 x
# 1024), then Settings (the bottom row's first button) is clicked. The Settings window must end
# above the bottom row, so that the row and the status line under it stay in sight: PASS or
# FAULT is printed. Look at <n>-settings.png. Then the colour editor is opened from the same place:
# it must leave Undo and Redo clear (<n>-colours.png).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/lib/ardour.sh
ardour_setup ardour-settings-check "${1:-build}" ''
ardour_display
open_session first
open_editor first

# The plug-in's window fills the bottom of Ardour's editor window (Ardour's row above it); at
# 100 % it is 540 x 400, its bottom row 28 high above a 20-high status line, Settings at (38, 366).
xdotool windowmove "$editor" 300 $((1024 - HEIGHT - 10))
sleep 2
eval "$(xdotool getwindowgeometry --shell "$editor")"
echo "ardour-settings-check: editor window moved to $X,$Y, ${WIDTH}x$HEIGHT"
left=$X
top=$((Y + HEIGHT - 400))
row=$((top + 352))
snap low-editor
before=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort)
xdotool mousemove $((left + 38)) $((top + 366)) click 1
sleep 3
xdotool mousemove 1270 1015
sleep 1
snap settings
opened=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort))
if [[ -z $opened ]]; then
  echo "ardour-settings-check: FAULT: no window opened" >&2
  exit 1
fi
for id in $opened; do
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "ardour-settings-check: window $id '$(xdotool getwindowname "$id")' at $X,$Y, ${WIDTH}x$HEIGHT; the bottom row starts at y $row"
  if ((Y + HEIGHT <= row)); then
    echo "ardour-settings-check: PASS: the window ends above the bottom row"
  else
    echo "ardour-settings-check: FAULT: the window reaches down to y $((Y + HEIGHT)), over the bottom row at $row"
  fi
done

# Settings closed again; then Colors (the preset row's, at (202, 48)): too wide to pass Undo and
# Redo (231..313, 6..30) on either side here, it must leave them clear all the same.
xdotool mousemove $((left + 38)) $((top + 366)) click 1
sleep 2
before=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort)
xdotool mousemove $((left + 202)) $((top + 48)) click 1
sleep 3
xdotool mousemove 1270 1015
sleep 1
snap colours
for id in $(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort)); do
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "ardour-settings-check: window $id at $X,$Y, ${WIDTH}x$HEIGHT; Undo and Redo at $((left + 231))..$((left + 313)), $((top + 6))..$((top + 30))"
  if ((X >= left + 313 || X + WIDTH <= left + 231 || Y >= top + 30 || Y + HEIGHT <= top + 6)); then
    echo "ardour-settings-check: PASS: the colour editor leaves Undo and Redo clear"
  else
    echo "ardour-settings-check: FAULT: the colour editor covers Undo or Redo"
  fi
done
echo "ardour-settings-check: done; the pictures are in $out"
