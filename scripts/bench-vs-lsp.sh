#!/usr/bin/env bash
# Merivane's process call through a VST 3 host loop next to LSP's stereo delay compensator at the
# same delay: builds lv2time (needs liblilv-dev and lsp-plugins-lv2) and the benchmark in BUILD_DIR
# (default build/), runs both in alternating rounds and prints every figure and ratio. Further
# arguments go to the benchmark (--rounds=N, --benchmark_min_time=SECONDS per run).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
tool_src=${LV2TIME_SRC:-$here/../shared/tools/lv2time}
if [ ! -d "$build" ]; then
  cmake -S "$here" -B "$build" -G Ninja
fi
cmake --build "$build" -j4 --target qel_bench_host
lv2time=""
if [ -x "$tool_src/build.sh" ] && pkg-config --exists lilv-0 2>/dev/null; then
  lv2time=$("$tool_src/build.sh" "$build/lv2time" | tail -n 1)
else
  echo "lv2time not built (needs $tool_src and liblilv-dev): Merivane's figures only" >&2
fi
# Work of other programs on the same processor would take turns with the benchmark, and the wall
# clock would count their time as ours. The scheduler first shares a processor between sessions
# (autogroups) and only then weighs the processes within one, so where allowed (root or
# CAP_SYS_NICE) the benchmark runs in a session of its own at the highest priority. Other
# benchmarks pinned to the same processor then wait: pin this one where none runs (taskset -c N).
if nice -n -20 true 2>/dev/null && command -v setsid >/dev/null; then
  exec setsid -w sh -c 'echo -20 >/proc/self/autogroup 2>/dev/null; exec nice -n -20 "$@"' sh \
    "$build/bench/qel_bench_host" ${lv2time:+--lv2time="$lv2time"} "$@"
fi
echo "the priority cannot be raised: other programs on the processor may take turns with the benchmark" >&2
exec "$build/bench/qel_bench_host" ${lv2time:+--lv2time="$lv2time"} "$@"
