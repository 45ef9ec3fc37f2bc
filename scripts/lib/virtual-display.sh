# Sourced by the scripts that need a display of their own: start_virtual_display [FIRST [SPAN]]
# starts Xvfb (1280 x 1024, 24 bits) on a free-looking display number from FIRST to FIRST+SPAN-1
# (default 90..589), sets `display` and `xvfb` (its process), and waits until the server answers;
# it fails, saying so, when none answers (the caller asked for a display: nothing runs without
# one). virtual_display_answers tells whether the server still answers. The caller ends it with
# stop_virtual_display (or its own trap calling it).
start_virtual_display() {
  local first=${1:-90} span=${2:-500} extra=${3:-}
  local attempt
  # A display number that another server took meanwhile makes this one exit: another number.
  for attempt in 1 2 3 4 5; do
    display=":$((first + RANDOM % span))"
    # shellcheck disable=SC2086
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp $extra >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do
      virtual_display_answers && return 0
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    stop_virtual_display
  done
  echo "no virtual display answered (Xvfb on $display)" >&2
  return 1
}

virtual_display_answers() {
  DISPLAY="$display" xdotool getmouselocation >/dev/null 2>&1
}

stop_virtual_display() {
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null || true
}
