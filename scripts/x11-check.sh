#!/usr/bin/env bash
# Runs the editor's X11 window tests under virtual displays (Xvfb): the windows embedded in a
# real X11 parent window that the tests make as a host would, own windows with their hints, input
# sent to them, and nothing of ours left behind. Without a display these tests skip in the plain
# suite; here a display is asked for (QEL_X11_REQUIRED), so a case that finds none fails, and so
# does the check when a display does not start or stops answering.
#
#   scripts/x11-check.sh [BUILD_DIR]
#
# The cases mostly wait for the editor's timers in real time, and each moves its display's one
# pointer: they run in QEL_X11_LANES lanes at once (default 2), each lane with a display of its own
# and a share of every program's cases (GoogleTest's sharding). Each lane's output follows the
# others' once all are done. Needs Xvfb (scripts/install-deps.sh).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
lanes=${QEL_X11_LANES:-2}

. scripts/lib/virtual-display.sh

# The programs and their X11 cases: the window renderer's; the editor's run loop over a host's
# loop and the editor view in a host's window; Merivane's own editor in a host's window.
programs=(
  "qel_tests_ui RendererX11*:*X11*"
  "qel_tests_vst3 *X11*"
  "qel_tests_plugins *X11*"
)

# A filter that matches nothing would pass unseen: each names at least one case. The listing is
# read whole before it is searched: a reader that stops at the first match (grep -q) would end a
# long listing's writer with SIGPIPE, which pipefail counts as a failure.
for entry in "${programs[@]}"; do
  read -r program filter <<<"$entry"
  listing=$("$build/tests/$program" --gtest_list_tests --gtest_filter="$filter") || {
    echo "x11-check: $program could not list its cases" >&2
    exit 1
  }
  if ! grep -q '^  ' <<<"$listing"; then
    echo "x11-check: $program has no case matching $filter" >&2
    exit 1
  fi
done

# One lane: a display of its own, and the lane's share of each program's cases.
run_lane() { # lane
  local lane=$1 entry program filter
  trap stop_virtual_display EXIT
  start_virtual_display -noreset
  for entry in "${programs[@]}"; do
    read -r program filter <<<"$entry"
    DISPLAY="$display" QEL_X11_REQUIRED=1 GTEST_TOTAL_SHARDS=$lanes GTEST_SHARD_INDEX=$lane \
      "$build/tests/$program" --gtest_filter="$filter"
    if ! virtual_display_answers; then
      echo "x11-check: the virtual display $display stopped answering during $program's cases" >&2
      return 1
    fi
  done
}

logs=$(mktemp -d "${TMPDIR:-/tmp}/qel-x11-XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$logs"' EXIT
pids=()
for ((lane = 0; lane < lanes; ++lane)); do
  (run_lane "$lane") >"$logs/$lane.log" 2>&1 &
  pids+=($!)
done
failed=()
for ((lane = 0; lane < lanes; ++lane)); do
  wait "${pids[$lane]}" || failed+=("$lane")
done
for ((lane = 0; lane < lanes; ++lane)); do
  echo "--- x11-check: lane $((lane + 1)) of $lanes"
  cat "$logs/$lane.log"
done
if ((${#failed[@]} > 0)); then
  echo "x11-check: lanes ${failed[*]} failed" >&2
  exit 1
fi
