#!/usr/bin/env bash
# test.sh - installs what is missing, builds, and runs every test: the normal
# build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threading tests under ThreadSanitizer, and a short fuzz run. Ends with
# one line counting the tests of all runs.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velt_install_deps

export TZ=UTC
jobs=$(nproc)
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# run_ctest DIR ARGS... - run CTest in DIR, keeping its closing line. A test
# that fails fails the run: nothing is run twice. The tests wait on the files,
# states and events the code publishes, so a loaded machine makes them slower,
# not red.
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure "$@" | tee -a "$results"
}

echo "== normal build"
velt_build build none
run_ctest build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
velt_build build-asan asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan

echo "== ThreadSanitizer build (threading tests)"
velt_build build-tsan tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest build-tsan -L threads --no-tests=ignore

echo "== MIME fuzz target (short smoke run; fuzz/run.sh without argument runs ten minutes)"
fuzz/run.sh 15 2>&1 | tail -1

awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$results"
