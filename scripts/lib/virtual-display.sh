# Sourced by the scripts that need a display of their own: start_virtual_display [OPTIONS] starts
# Xvfb (1280 x 1024, 24 bits, with the server's OPTIONS, blank separated) on a display number
# the server itself finds free (-displayfd: it takes the number's lock before it says it, so two
# runs that start at once never share a server, nor does one take another's for its own), sets
# `display` and `xvfb` (its process), and waits until the server answers; it fails, saying so, when
# none answers (the caller asked for a display: nothing runs without one). virtual_display_answers
# tells whether the server still answers. The caller ends it with stop_virtual_display (or its own
# trap calling it).
start_virtual_display() {
  local extra=${1:-}
  local said number
  said=$(mktemp)
  # shellcheck disable=SC2086
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp $extra 3>"$said" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 300); do
    number=$(tr -dc '0-9' <"$said")
    if [[ -n $number ]]; then
      display=":$number"
      if virtual_display_answers; then
        rm -f "$said"
        return 0
      fi
    fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$said"
  stop_virtual_display
  echo "no virtual display answered (Xvfb${display:+ on $display})" >&2
  return 1
}

virtual_display_answers() {
  DISPLAY="$display" xdotool getmouselocation >/dev/null 2>&1
}

stop_virtual_display() {
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null || true
}
