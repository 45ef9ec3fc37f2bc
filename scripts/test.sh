#!/usr/bin/env bash
# Configures (when needed) and builds a build folder, then runs its test suite.
#
#   scripts/test.sh [BUILD_DIR] [CMAKE_ARGS...] [-- CTEST_ARGS...]
#
# BUILD_DIR defaults to $QEL_BUILD_DIR or build/, relative to the repository root. CMake
# arguments (re)configure the folder, e.g. scripts/test.sh build-asan -DQEL_SANITIZE=address;
# ctest arguments narrow the run, e.g. -- -R Concurrent. Exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_BUILD_DIR:-build}
if [[ $# -gt 0 && $1 != -* ]]; then
  build=$1
  shift
fi
[[ $build == /* ]] || build=$root/$build

cmake_args=()
while [[ $# -gt 0 && $1 != -- ]]; do
  cmake_args+=("$1")
  shift
done
[[ $# -gt 0 ]] && shift
ctest_args=("$@")

jobs=$(nproc)

if [[ ! -f $build/CMakeCache.txt || ${#cmake_args[@]} -gt 0 ]]; then
  cmake -S "$root" -B "$build" -G Ninja "${cmake_args[@]}"
fi
cmake --build "$build" --parallel "$jobs"
# Three tests a processor: the editor's cases mostly wait for its timers in real time, and the
# others are short; the suite holds on a loaded machine (a test waits for what it needs with a
# generous bound), so the only cost is some memory. QEL_TEST_JOBS overrides it.
ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 600 -j "${QEL_TEST_JOBS:-$((jobs * 3))}" \
  "${ctest_args[@]}"
