#!/usr/bin/env bash
# The whole refusal sweep: every k of every host call that the sweeps refuse a block or a request
# of (QEL_REFUSAL_SWEEP=all: the rows with an open fault too), where the ordinary suite tries a
# sample. Each program's runs are forked from workers that made the call's set-up once, as many
# workers at once as there are processors this process may use (at most 8; QEL_REFUSAL_JOBS
# overrides), so `taskset` or `nice` in front of it decides what it takes from the machine.
#
#   scripts/refusal-sweep.sh [BUILD_DIR] [calls]
#
# Runs on a built folder (a plain build: under a sanitizer the system heap's sweep skips itself);
# both programs run, and the script fails when either does. With `calls`, only the host calls on a
# set-up instance and the steps of a state, which is what CI runs: some 30 processor-minutes. The
# two longest rows, a refused initialize and the whole host under a refusing system heap (together
# some 100 processor-minutes), make and activate new instances in every run; CI tries their sample.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
export QEL_REFUSAL_SWEEP=all

passed=true
if [[ "${2:-}" == calls ]]; then
  "$build/tests/qel_tests_plugins" --gtest_filter='HostCalls/RefusedBlockSweep.*:RefusedStep.*-*/initialize' ||
    passed=false
else
  "$build/tests/qel_tests_plugins" --gtest_filter='HostCalls/RefusedBlockSweep.*:RefusedStep.*' || passed=false
  "$build/tests/qel_tests_system_heap" || passed=false
fi
[[ $passed == true ]]
