# Sourced by the scripts that try the built plug-in in Ardour 7 (Debian's `ardour`) as a user
# would, under a virtual display (Xvfb), driven with xdotool. `ardour_setup TAG BUILD_DIR LUA`
# checks the tools and makes BUILD_DIR/TAG: a home folder of its own (the plug-in in its ~/.vst3,
# Ardour's first questions answered in advance, the Lua DSP scripts of the folder that
# `ardour_lua_scripts` names, when set, among its scripts), Ardour's scan of the plug-in, and a
# session made without a GUI (ardour7-lua, the Dummy back end): one stereo track with Merivane, on
# whose processor `p` LUA runs, saved and closed. `ardour_display` starts the display (ended on exit);
# then `snap`, `visible`, `window`, `open_session`, `find_processor_box` and `open_editor` drive
# Ardour's GUI, `start_window_manager` starts a window manager (openbox) once they are open, and
# `place_of` says where a window is.
# Pictures are kept as BUILD_DIR/TAG/<n>-<what>.png, Ardour's log as ardour.log.

. scripts/lib/virtual-display.sh

ardour_setup() {
  tag=$1
  build=$2
  [[ $build == /* ]] || build=$PWD/$build
  bundle=$build/Merivane.vst3
  if [[ ! -f $bundle/Contents/x86_64-linux/Merivane.so ]]; then
    echo "$tag: no built plug-in at $bundle" >&2
    exit 1
  fi
  for tool in ardour ardour7-lua Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { echo "$tag: $tool is not installed" >&2; exit 1; }
  done

  out=$build/$tag
  rm -rf -- "$out"
  mkdir -p -- "$out/home/.config/ardour7" "$out/home/.vst3"
  # The copy keeps its build time, so the cache the scanner writes below is newer than it.
  cp -R --preserve=timestamps -- "$bundle" "$out/home/.vst3/"
  export HOME=$out/home
  # No first-run wizard; the Dummy back end listed and a session's back end started at once.
  touch "$HOME/.config/ardour7/.a7"
  [[ -z ${ardour_lua_scripts:-} ]] || cp -R -- "$ardour_lua_scripts" "$HOME/.config/ardour7/scripts"
  cat >"$HOME/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
EOF
  export LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

  # The session is made without a GUI, which only reads the plug-in cache: the scanner fills it.
  /usr/lib/ardour7/ardour-vst3-scanner -f -q "$HOME/.vst3/Merivane.vst3" >"$out/scan.log" 2>&1 ||
    { echo "$tag: Ardour's scanner refused the plug-in (see $out/scan.log)" >&2; exit 1; }
  session=$out/sess
  cat >"$out/make-session.lua" <<EOF
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$session", "sess", 48000)
assert(s, "no session")
local tracks = s:new_audio_track(2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local id = nil
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.name == "Merivane" and info.type == ARDOUR.PluginType.VST3 then id = info.unique_id end
end
assert(id, "Merivane not found")
local p = ARDOUR.LuaAPI.new_plugin(s, id, ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "Merivane not found")
tracks:front():add_processor_by_index(p, 0, nil, true)
$3
print("session made")
s:save_state("", false, false, false, false, false)
close_session()
EOF
  ardour7-lua "$out/make-session.lua" >"$out/make-session.log" 2>&1 || true
  grep -q "session made" "$out/make-session.log" || { echo "$tag: making the session failed (see $out/make-session.log)" >&2; exit 1; }
}

ardour_display() {
  ardour_pid=
  wm_pid=
  trap ardour_cleanup EXIT
  start_virtual_display -noreset
  export DISPLAY=$display
}
ardour_cleanup() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n $ardour_pid ]] && kill "$ardour_pid" 2>/dev/null || true
  stop_virtual_display
}

# Starts a window manager (openbox: it frames the windows and gives the focus to a window on a
# click, as a desktop does) and waits (10 s at most) until it has taken the screen. Called once the
# session's window and the editor are open: open_session answers Ardour's first windows at the
# places a bare display gives them. A window it frames moves by the frame's border (place_of reads
# where it is).
start_window_manager() {
  command -v openbox >/dev/null || { echo "$tag: openbox is not installed" >&2; exit 1; }
  openbox >"$out/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep 'window id' >/dev/null && return 0
    sleep 0.2
  done
  echo "$tag: the window manager did not start (see $out/openbox.log)" >&2
  exit 1
}

# A window's place on the screen, with or without a window manager's frame around it: "X Y WIDTH
# HEIGHT" of the window itself (its upper-left corner, its size).
place_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}

shot=0
snap() { # snap WHAT: the whole screen as <n>-WHAT.png
  shot=$((shot + 1))
  python3 - "$out/$shot-$1.png" <<'EOF'
import ctypes, ctypes.util, struct, sys, zlib
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
d = x.XOpenDisplay(None)
w, h = 1280, 1024
im = ctypes.cast(x.XGetImage(d, x.XDefaultRootWindow(d), 0, 0, w, h, 0xFFFFFFFF, 2), ctypes.POINTER(XImage)).contents
raw = ctypes.string_at(im.data, im.bytes_per_line * h)
rows = bytearray()
for y in range(h):
    line = raw[y * im.bytes_per_line: y * im.bytes_per_line + w * 4]
    rgb = bytearray(w * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
    rows += b"\0" + rgb
def chunk(t, data):
    return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data) & 0xFFFFFFFF)
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
EOF
  echo "$tag: picture $out/$shot-$1.png"
}
# The ids of the windows shown now, sorted: what a click opened is what a later call adds.
visible() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort; }
# The first window whose name matches, waited for.
window() {
  local id=
  for _ in $(seq 120); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | sed -n 1p) && [[ -n $id ]] && break
    sleep 0.5
  done
  echo "$id"
}

# Starts Ardour on the session and answers what it asks before the session's window shows: a
# message box (the session's device differs from the Dummy back end's) takes Return; the
# Audio/MIDI Setup gets "None (Dummy)", the third back end of its list, and Start.
open_session() {
  ardour -n -a "$session" >>"$out/ardour.log" 2>&1 &
  ardour_pid=$!
  main=
  for _ in $(seq 60); do
    sleep 2
    main=$(xdotool search --onlyvisible --name "^\*?sess - Ardour" 2>/dev/null | sed -n 1p) && [[ -n $main ]] && return 0
    setup=$(xdotool search --onlyvisible --name "^Audio/MIDI Setup$" 2>/dev/null | sed -n 1p) || true
    if [[ -n $setup ]]; then
      snap "$1-setup"
      eval "$(xdotool getwindowgeometry --shell "$setup")"
      xdotool mousemove $((X + 287)) $((Y + 50)) click 1
      sleep 1
      xdotool key Down Down Return
      sleep 1.5
      eval "$(xdotool getwindowgeometry --shell "$setup")"
      xdotool mousemove $((X + WIDTH - 59)) $((Y + HEIGHT - 29)) click 1
    elif xdotool search --onlyvisible --class ardour >/dev/null 2>&1; then
      snap "$1-asked"
      xdotool mousemove 640 512 key Return
    fi
  done
  snap "$1-no-session-window"
  echo "$tag: the session window did not open" >&2
  exit 1
}

# The Mixer (Alt+M) and the place of the track's first processor box in px, py; with N, of its
# Nth box (the plug-in after N - 1 others).
find_processor_box() {
  sleep 4
  xdotool mousemove 640 400 key alt+m
  sleep 2
  snap "$1-mixer"
  read -r px py < <(python3 - "$out/$shot-$1-mixer.png" "${2:-1}" <<'PY'
# A processor box: a row of the strips' column drawn over 40 pixels in the red-brown of a plug-in
# with its own editor, the Nth such row that follows one without. Found on the picture, not
# guessed.
import sys
sys.path.insert(0, "scripts/lib")
import picture
w, h, pixel = picture.load(sys.argv[1])
wanted, found, inside = int(sys.argv[2]), 0, False
for y in range(60, h - 60):
    run, at = 0, None
    for x in range(250, 500):
        r, g, b = pixel(x, y)
        run = run + 1 if (r > 110 and g < 80 and b < 80) else 0
        if run == 40:
            at = x - 10
            break
    if at is not None and not inside:
        found += 1
        if found == wanted:
            print(at, y + 4)
            sys.exit(0)
    inside = at is not None
print(0, 0)
PY
)
  if [[ $px == 0 ]]; then
    echo "$tag: no plug-in processor box found in the Mixer" >&2
    exit 1
  fi
}

# The Mixer, then a double click on the track's first processor box (its Nth with N): the
# plug-in's editor. Leaves the editor window's place in X, Y, WIDTH and HEIGHT.
open_editor() {
  find_processor_box "$1" "${2:-1}"
  xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
  editor=$(window "Merivane")
  [[ -n $editor ]] || { snap "$1-no-editor"; echo "$tag: the plug-in's editor did not open" >&2; exit 1; }
  sleep 3
  xdotool mousemove 1270 1015
  sleep 1
  snap "$1-editor"
  eval "$(xdotool getwindowgeometry --shell "$editor")"
  echo "$tag: editor window at $X,$Y, ${WIDTH}x$HEIGHT"
}
