#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, QEL_BUILD_FUZZ=ON) and runs each of them
# for a bounded number of iterations on a copy of its generated seeds.
#
#   scripts/fuzz.sh [ITERATIONS]
#
# ITERATIONS defaults to 20000 runs per target; a target also stops after QEL_FUZZ_SECONDS
# seconds (default 90), so that the slow readers keep the whole run bounded. Fails on any crash,
# leak, timeout or sanitizer report; the input that caused it is kept in build-fuzz/artifacts/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-20000}
seconds=${QEL_FUZZ_SECONDS:-90}
build=$root/build-fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQEL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts=$build/artifacts
mkdir -p "$artifacts"

"$build/tests/fuzz/fuzz_make_seeds" "$work/seeds"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# fuzz_targets.txt lists every target with the longest input it is given.
while read -r target max_len; do
  [[ -n $target ]] || continue
  corpus=$work/corpus/$target
  mkdir -p "$corpus"
  for seeds in "$work/seeds/$target" "$build/tests/fuzz/seeds/$target"; do
    if [[ -d $seeds ]]; then
      cp -r "$seeds"/. "$corpus"/
    fi
  done
  echo "=== $target: $runs runs or $seconds s, inputs up to $max_len bytes"
  "$build/tests/fuzz/$target" -runs="$runs" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" \
    2>"$work/$target.log" || {
      tail -n 60 "$work/$target.log" >&2
      echo "fuzz: $target failed (inputs in $artifacts)" >&2
      exit 1
    }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target.log" || true
done <"$build/tests/fuzz/fuzz_targets.txt"

echo "=== fuzzing passed"
