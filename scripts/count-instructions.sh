#!/usr/bin/env bash
# Instructions per host block of Merivane's process call, counted by callgrind in the timed loops of
# the host-loop benchmark only (the warm-up and the set-up are not counted). Unlike timings, the
# counts do not depend on the machine's load, so two builds compare on a busy machine.
# Usage: scripts/count-instructions.sh [CONFIG...], each CONFIG as the benchmark names it, e.g.
# "block:64/ch:2/kHz:48/meters:0" (default: stereo at 64 and 512, meters off and on, and 8 channels
# at 48 kHz at 64 and 512). A CONFIG that starts with "BM_" names another benchmark of the program
# whole, e.g. "BM_HostLoopChange/block:64/change:1" (a block with a host point). BUILD_DIR as for
# bench-vs-lsp.sh.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
if [ ! -d "$build" ]; then
  cmake -S "$here" -B "$build" -G Ninja
fi
cmake --build "$build" -j4 --target qel_bench_host
if [ $# -eq 0 ]; then
  set -- block:64/ch:2/kHz:48/meters:0 block:512/ch:2/kHz:48/meters:0 block:64/ch:2/kHz:48/meters:1 \
    block:512/ch:2/kHz:48/meters:1 block:64/ch:8/kHz:48/meters:0 block:512/ch:8/kHz:48/meters:0
fi
for config in "$@"; do
  case "$config" in
    BM_*) name=$config ;;
    *) name=BM_HostLoop/$config ;;
  esac
  tag=$(echo "$config" | tr '/:' '__')
  log="$build/callgrind.$tag.log"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$build/callgrind.$tag.out" \
    "$build/bench/qel_bench_host" "--benchmark_filter=^$name/" --benchmark_min_time=0.2 \
    --lv2time=/nonexistent >"$log" 2>&1
  total=$(grep -m 1 'Collected' "$log" | awk '{print $4}' | tr -d ,)
  blocks=$(awk '$1 == "timed-blocks" {s += $2} END {print s + 0}' "$log")
  channels=$(echo "$config" | sed -n 's/.*ch:\([0-9]*\).*/\1/p')
  channels=${channels:-2}
  length=$(echo "$config" | sed -n 's/.*block:\([0-9]*\).*/\1/p')
  if [ -z "$total" ] || [ "$blocks" -eq 0 ]; then
    echo "$config: no count (see $log)"
    continue
  fi
  awk -v c="$config" -v t="$total" -v b="$blocks" -v ch="$channels" -v n="$length" \
    'BEGIN {printf "%-36s %9.0f instructions per block %7.2f per channel-sample\n", c, t / b, t / b / (ch * n)}'
done
