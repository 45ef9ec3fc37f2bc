#!/usr/bin/env bash
# The editor's weight, every figure from one command, in two parts.
#
# 1. Off-screen, on the real description and the real core: opening to the first frame, full
#    frames at the scales 1.0 and 1.25, frames of a few dirty sectors with and without the render
#    worker (where the worker starts to pay), a frame in which only the meters moved and the
#    processor time of one second of the idle editor, with the meters moving and silent (its
#    timers at their rest rate). Run in rounds (ROUNDS, default 5) in a shuffled order: every
#    figure is the median of its rounds with the lowest and highest beside it, each next to its
#    goal and to the floor of copying the window's pixels once. Further arguments go to this
#    benchmark.
# 2. From outside (scripts/editor-outside-run.sh): the built bundle in the test host under a
#    virtual display, audio on a real-time thread, rounds with the editor never opened, open, and
#    unmapped after 5 s (OUTSIDE_SECONDS per round, default 20; OUTSIDE_ROUNDS of each kind,
#    default 3). OUTSIDE_SECONDS=0 leaves this part out.
#
# Builds in BUILD_DIR (default build/).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
if [ ! -d "$build" ]; then
  cmake -S "$here" -B "$build" -G Ninja
fi
cmake --build "$build" -j3 --target qel_bench_plugin
"$build/bench/qel_bench_plugin" --benchmark_filter='^BM_Editor' --benchmark_repetitions="${ROUNDS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
if [ "${OUTSIDE_SECONDS:-20}" != 0 ]; then
  BUILD_DIR=$build "$here/scripts/editor-outside-run.sh" --seconds "${OUTSIDE_SECONDS:-20}" \
    --rounds "${OUTSIDE_ROUNDS:-3}"
fi
