#!/usr/bin/env bash
# The editor on the real description over the real core, off-screen: opening to the first frame,
# full frames at the scales 1.0 and 1.25, frames of a few dirty sectors with and without the
# render worker (where the worker starts to pay), a frame in which only the meters moved and the
# processor time of one second of the idle editor. Builds the benchmark in BUILD_DIR (default
# build/) and runs it in rounds (ROUNDS, default 5) in a shuffled order: every figure is the
# median of its rounds with the lowest and highest beside it, each next to its goal and to the
# floor of copying the window's pixels once. Further arguments go to the benchmark.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
if [ ! -d "$build" ]; then
  cmake -S "$here" -B "$build" -G Ninja
fi
cmake --build "$build" -j3 --target qel_bench_plugin
exec "$build/bench/qel_bench_plugin" --benchmark_filter='^BM_Editor' --benchmark_repetitions="${ROUNDS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
