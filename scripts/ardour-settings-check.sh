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

# open_from X Y WHAT: a click at (X, Y) of the plug-in's window, a picture, and the place of the
# window that opened in X, Y, WIDTH and HEIGHT (a FAULT when none did).
open_from() {
  local before id
  before=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort)
  xdotool mousemove $((left + $1)) $((top + $2)) click 1
  sleep 3
  xdotool mousemove 1270 1015
  sleep 1
  snap "$3"
  id=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort) | sed -n 1p)
  if [[ -z $id ]]; then
    echo "ardour-settings-check: FAULT: no window opened from $3" >&2
    exit 1
  fi
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "ardour-settings-check: $3 window at $X,$Y, ${WIDTH}x$HEIGHT"
}

open_from 38 366 settings
if ((Y + HEIGHT <= row)); then
  echo "ardour-settings-check: PASS: the window ends above the bottom row (at y $row)"
else
  echo "ardour-settings-check: FAULT: the window reaches down to y $((Y + HEIGHT)), over the bottom row at $row"
fi

# Settings closed again; then Colors (the preset row's, at (202, 48)): too wide to pass Undo and
# Redo (231..313, 6..30) on either side here, it must leave them clear all the same.
xdotool mousemove $((left + 38)) $((top + 366)) click 1
sleep 2
open_from 202 48 colours
if ((X >= left + 313 || X + WIDTH <= left + 231 || Y >= top + 30 || Y + HEIGHT <= top + 6)); then
  echo "ardour-settings-check: PASS: the colour editor leaves Undo and Redo clear"
else
  echo "ardour-settings-check: FAULT: the colour editor covers Undo or Redo"
fi
echo "ardour-settings-check: done; the pictures are in $out"
