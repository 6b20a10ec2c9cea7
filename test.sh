#!/usr/bin/env bash
# test.sh - installs what is missing, builds, and runs every test: the normal
# build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
# and again under ThreadSanitizer, and a short fuzz run. Prints one
# line as each stage starts, the builds' progress on one line, and ends with
# one line counting the tests of all runs. JOBS sets the build and test
# parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velt_install_deps "${VELT_PACKAGES[@]}" "${VELT_TEST_PACKAGES[@]}"

export TZ=UTC
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# run_ctest DIR ARGS... - run CTest in DIR, keeping its closing line. A test
# that fails fails the run: nothing is run twice. The tests wait on the files,
# states and events the code publishes, so a loaded machine makes them slower,
# not red.
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" -j"$JOBS" --output-on-failure "$@" | tee -a "$results"
}

# stage TEXT - say what starts now, with the time, so a long step is never
# taken for a hang.
stage() { echo "== $(date +%H:%M:%S) $*"; }

stage "normal build (the MTA, tools, tests, benchmarks)"
velt_build build none
stage "tests of the normal build"
run_ctest build

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
velt_build build-asan asan
stage "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan

stage "ThreadSanitizer build"
velt_build build-tsan tsan
# Every test, not only the threading ones: the process and server tests run
# threads too (about a minute more than the threading tests alone).
stage "tests under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest build-tsan

stage "MIME fuzz target: build with clang and a 15 s run (fuzz/run.sh without argument runs ten minutes)"
fuzz/run.sh 15
stage "Job-file fuzz target: build with clang and a 15 s run (fuzz/run.sh 600 jobfile runs ten minutes)"
fuzz/run.sh 15 jobfile
stage "HTML extractor fuzz target: build with clang and a 15 s run (fuzz/run.sh 600 html runs ten minutes)"
fuzz/run.sh 15 html
stage "TNEF fuzz target: build with clang and a 15 s run (fuzz/run.sh 600 tnef runs ten minutes)"
fuzz/run.sh 15 tnef

awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$results"
