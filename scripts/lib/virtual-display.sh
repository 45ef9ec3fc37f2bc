# Sourced by the scripts that need a display of their own: start_virtual_display [FIRST [SPAN]]
# starts Xvfb (1280 x 1024, 24 bits) on a free-looking display number from FIRST to FIRST+SPAN-1
# (default 90..589), sets `display` and `xvfb` (its process), and waits until the server answers.
# The caller ends it with stop_virtual_display (or its own trap calling it).
start_virtual_display() {
  local first=${1:-90} span=${2:-500} extra=${3:-}
  display=":$((first + RANDOM % span))"
  # shellcheck disable=SC2086
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp $extra >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do
    DISPLAY="$display" xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.1
  done
}

stop_virtual_display() {
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null || true
}
