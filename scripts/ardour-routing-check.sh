#!/usr/bin/env bash
# Checks in Ardour 7 (Debian's `ardour`) that routing presets chosen in the quick routing list of a
# stereo track play what their names promise, under a virtual display (Xvfb), driven with xdotool.
# Prints PASS or FAULT for each check and ends non-zero after a FAULT. Not part of CI, as
# scripts/ardour-check.sh.
#
#   scripts/ardour-routing-check.sh [BUILD_DIR]   (default build/; needs BUILD_DIR/Merivane.vst3)
#
# The session's stereo track plays, before Merivane, "Check Square" (scripts/lib/ardour-probes): a
# square wave of level 0.5 on the left alone, on the right alone, then on both, two seconds each,
# over and over; after Merivane, "Check Level" measures each channel's level (RMS over half a
# second). For each preset: Ardour's GUI opens the session, Merivane's editor opens from its
# processor box (the second) and moves to 300,300, its quick routing list opens and the preset's
# row is clicked (look at <n>-<preset>-list.png: the row lit under the pointer), Ctrl+S saves the
# session and Ardour ends; then ardour7-lua plays the saved session for 9 s, and the last level of
# each part is compared with what the preset promises (within 0.02).
# Pictures are kept as BUILD_DIR/ardour-routing-check/<n>-<what>.png.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/lib/ardour.sh
ardour_lua_scripts=$PWD/scripts/lib/ardour-probes
ardour_setup ardour-routing-check "${1:-build}" 'local route = tracks:front()
for i, name in ipairs({ "Check Square", "Check Level" }) do
  local probe = ARDOUR.LuaAPI.new_luaproc(s, name)
  assert(not probe:isnil(), name .. " not found")
  route:add_processor_by_index(probe, i == 1 and 0 or 2, nil, true)
end
print("probes added")'
grep -q "probes added" "$out/make-session.log"
ardour_display

# The quick routing list's button in the editor's window, and the list's rows: it shows ten of
# them and scrolls; scrolled to its end, the last row's middle is 12 pixels above the list
# window's bottom, one row every 27 above it (at 100 %).
ROUTING_LIST_X=99 ROUTING_LIST_Y=82 ROW_LAST=12 ROW_HEIGHT=27

# Each preset: its row counted from the list's end, then its level on the left and the right
# output for the left input alone, the right alone and both.
presets=(
  "Mono To Stereo|3|0.5 0.5 0 0 0.5 0.5"
  "Force Mono|0|0.25 0.25 0.25 0.25 0.5 0.5"
)

faults=0
verdict() { # verdict OK WHAT...
  if [[ $1 == yes ]]; then
    echo "ardour-routing-check: PASS ${*:2}"
  else
    echo "ardour-routing-check: FAULT ${*:2}"
    faults=$((faults + 1))
  fi
}

cat >"$out/measure.lua" <<'EOF'
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(os.getenv("CHECK_SESSION"), "sess")
assert(s, "no session")
local route = s:route_by_name("T")
local probes = {}
for i = 0, 10 do
  local p = route:nth_plugin(i)
  if p:isnil() then break end
  if p:name():find("^Check ") then
    probes[p:name()] = p:to_insert():plugin(0):to_luaproc():shmem():to_float(0):array()
  end
end
local square, level = probes["Check Square"], probes["Check Level"]
assert(square and level, "the probes are missing")
-- The last level read in each part, printed when the part ends.
local names = { [0] = "left", "right", "both" }
local part, last = nil, nil
for _ = 1, 36 do
  os.execute("sleep 0.25")
  local now = math.floor(square[1] + 0.5)
  if part ~= nil and now ~= part and last then print("level " .. names[part] .. " " .. last) end
  part, last = now, string.format("%.3f %.3f", level[1], level[2])
end
close_session()
EOF

for entry in "${presets[@]}"; do
  IFS='|' read -r preset row expected <<<"$entry"
  tag_=${preset// /-}
  open_session "$tag_"
  # Ardour opens again the editor that was open when the session was saved.
  sleep 4
  editor=$(xdotool search --onlyvisible --name "Merivane" 2>/dev/null | head -n 1) || true
  [[ -n $editor ]] || open_editor "$tag_" 2
  xdotool windowmove "$editor" 300 300
  sleep 2
  read -r X Y _ _ < <(place_of "$editor")
  before=$(visible)
  xdotool mousemove $((X + ROUTING_LIST_X)) $((Y + ROUTING_LIST_Y)) click 1
  list=
  for _ in $(seq 20); do
    sleep 0.25
    list=$(comm -13 <(echo "$before") <(visible) | head -n 1)
    [[ -n $list ]] && break
  done
  [[ -n $list ]] || { snap "$tag_-no-list"; echo "ardour-routing-check: the quick routing list did not open" >&2; exit 1; }
  read -r lx ly lw lh < <(place_of "$list")
  xdotool mousemove $((lx + lw / 3)) $((ly + lh / 2)) click --repeat 12 --delay 50 5
  sleep 1
  xdotool mousemove $((lx + lw / 3)) $((ly + lh - ROW_LAST - row * ROW_HEIGHT))
  sleep 1
  snap "$tag_-list"
  xdotool click 1
  sleep 1
  snap "$tag_-chosen"
  xdotool mousemove 640 400 key ctrl+s
  sleep 3
  kill "$ardour_pid" 2>/dev/null || true
  wait "$ardour_pid" 2>/dev/null || true
  ardour_pid=

  levels=$(CHECK_SESSION=$session timeout 120 ardour7-lua "$out/measure.lua" 2>"$out/$tag_-measure.log" | grep '^level ' || true)
  echo "$levels" >>"$out/$tag_-measure.log"
  read -r -a want <<<"$expected"
  parts=(left right both) inputs=("the left input alone" "the right input alone" "both inputs")
  for i in 0 1 2; do
    got=$(echo "$levels" | awk -v part="${parts[$i]}" '$2 == part { l = $3; r = $4 } END { if (l != "") print l, r }')
    if [[ -n $got ]] && python3 - "$got" "${want[$((2 * i))]}" "${want[$((2 * i + 1))]}" <<'PY'; then ok=yes; else ok=no; fi
import sys
l, r = map(float, sys.argv[1].split())
sys.exit(0 if abs(l - float(sys.argv[2])) < 0.02 and abs(r - float(sys.argv[3])) < 0.02 else 1)
PY
    verdict $ok "$preset: ${inputs[$i]}: ${want[$((2 * i))]} / ${want[$((2 * i + 1))]} on the left / right" \
      "output (measured: ${got:-nothing})"
  done
done
echo "ardour-routing-check: $faults faults; the pictures are in $out"
((faults == 0))
