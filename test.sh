#!/usr/bin/env bash
# test.sh - installs what is missing, builds, and runs every test: the normal
# build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the threading tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velt_install_deps

export TZ=UTC
jobs=$(nproc)

echo "== normal build"
velt_build build none
ctest --test-dir build -j"$jobs" --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
velt_build build-asan asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure

echo "== ThreadSanitizer build (threading tests)"
velt_build build-tsan tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j"$jobs" -L threads --output-on-failure --no-tests=ignore

echo "== MIME fuzz target (short smoke run; fuzz/run.sh without argument runs ten minutes)"
fuzz/run.sh 15 2>&1 | tail -1
