#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, QEL_BUILD_FUZZ=ON) and runs each of them
# for a bounded number of iterations on a copy of its generated seeds.
#
#   scripts/fuzz.sh [ITERATIONS]
#
# ITERATIONS defaults to 20000 runs per target; a target also stops after QEL_FUZZ_SECONDS
# seconds (default 90), so that the slow readers keep the whole run bounded. Every target first
# runs all of its seeds, whatever the limits. Fails on any crash, leak, timeout or sanitizer
# report; the input that caused it is kept in build-fuzz/artifacts/.
#
# For a run of bounded length (continuous integration):
#   QEL_FUZZ_TOTAL_SECONDS  a time budget for all targets together, shared out equally (each gets
#                           at least one second and never more than QEL_FUZZ_SECONDS);
#   QEL_FUZZ_JOBS           how many targets run at once (default 1); each uses one core.
#   QEL_FUZZ_LONGER         targets that run longer, as "target=seconds" separated by spaces: each
#                           runs for its own seconds with no limit of runs, outside the budget, and
#                           they start first, so that the others run beside them.
#
# QEL_FUZZ_BUILD_DIR names another build folder that already holds the targets (configured with
# clang, QEL_BUILD_FUZZ=ON and QEL_SANITIZE=address, as continuous integration's sanitizer build
# is): it is brought up to date and used as it is.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-20000}
seconds=${QEL_FUZZ_SECONDS:-90}
total=${QEL_FUZZ_TOTAL_SECONDS:-}
jobs=${QEL_FUZZ_JOBS:-1}
build=${QEL_FUZZ_BUILD_DIR:-$root/build-fuzz}
[[ $build == /* ]] || build=$root/$build

if [[ -n ${QEL_FUZZ_BUILD_DIR:-} ]]; then
  if ! grep -q '^QEL_BUILD_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "fuzz: $build is not a build folder configured with QEL_BUILD_FUZZ=ON" >&2
    exit 1
  fi
else
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQEL_BUILD_FUZZ=ON >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts=$build/artifacts
mkdir -p "$artifacts"

"$build/tests/fuzz/fuzz_make_seeds" "$work/seeds"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

declare -A long_seconds=()
for entry in ${QEL_FUZZ_LONGER:-}; do
  if [[ ! $entry =~ ^([A-Za-z0-9_]+)=([0-9]+)$ ]]; then
    echo "fuzz: QEL_FUZZ_LONGER entry '$entry' is not target=seconds" >&2
    exit 1
  fi
  long_seconds[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
done

# fuzz_targets.txt lists every target with the longest input it is given; the longer ones first.
targets=()
others=()
declare -A found=()
while read -r target max_len; do
  [[ -n $target ]] || continue
  found[$target]=1
  if [[ -n ${long_seconds[$target]:-} ]]; then
    targets+=("$target $max_len")
  else
    others+=("$target $max_len")
  fi
done <"$build/tests/fuzz/fuzz_targets.txt"
for target in "${!long_seconds[@]}"; do
  if [[ -z ${found[$target]:-} ]]; then
    echo "fuzz: QEL_FUZZ_LONGER names $target, which this build does not have" >&2
    exit 1
  fi
done
targets+=("${others[@]}")

if [[ -n $total ]] && (( ${#others[@]} > 0 )); then
  share=$(( total * jobs / ${#others[@]} ))
  (( share < 1 )) && share=1
  (( share < seconds )) && seconds=$share
fi

# Runs one target; on failure shows the end of its log and returns non-zero.
fuzz_one() {
  local target=$1 max_len=$2
  local corpus=$work/corpus/$target log=$work/$target.log
  local target_runs=$runs target_seconds=$seconds
  if [[ -n ${long_seconds[$target]:-} ]]; then
    target_runs=-1
    target_seconds=${long_seconds[$target]}
  fi
  echo "=== $target: $target_runs runs or $target_seconds s, inputs up to $max_len bytes"
  mkdir -p "$corpus"
  for seeds in "$work/seeds/$target" "$build/tests/fuzz/seeds/$target"; do
    if [[ -d $seeds ]]; then
      cp -r "$seeds"/. "$corpus"/
    fi
  done
  "$build/tests/fuzz/$target" -runs="$target_runs" -max_total_time="$target_seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" \
    2>"$log" || {
      { tail -n 60 "$log"; echo "fuzz: $target failed (inputs in $artifacts)"; } >&2
      return 1
    }
  # One write, so that the lines of targets running at once do not mix.
  printf '%s\n' "$(grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | sed "s/^/$target: /" || true)"
}

failed=0
running=0
for entry in "${targets[@]}"; do
  if (( jobs <= 1 )); then
    # shellcheck disable=SC2086
    fuzz_one $entry || exit 1
    continue
  fi
  if (( running >= jobs )); then
    wait -n || failed=1
    running=$(( running - 1 ))
  fi
  (( failed )) && break
  # shellcheck disable=SC2086
  fuzz_one $entry &
  running=$(( running + 1 ))
done
while (( running > 0 )); do
  wait -n || failed=1
  running=$(( running - 1 ))
done
(( failed )) && exit 1

echo "=== fuzzing passed"
