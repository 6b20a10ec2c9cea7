#!/usr/bin/env bash
# run.sh - build the MIME fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer) and run it.
#
#   fuzz/run.sh [SECONDS]     # default 600 (ten minutes); ./test.sh runs 15
#
# The corpus starts from the seeds in fuzz/seeds and the e-mail test data of
# Debian's Python test suite (when installed); new inputs are kept in
# build-fuzz/corpus. The compiler's output (warnings too) is shown; the
# fuzzer's goes to build-fuzz/fuzz.log (follow it with tail -f), of which the
# closing line is shown, or the end of it when the run fails. A crash, leak
# or sanitizer report stops the run with a non-zero exit and leaves the input
# as build-fuzz/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
out=build-fuzz
mkdir -p "$out/corpus" "$out/tmp"

srcs=(fuzz/mime_fuzz.cpp mime/*.cpp helpers/stream_on_file_with_offset.cpp platform/charset/*.cpp platform/com/*.cpp
      platform/core/*.cpp platform/files/*.cpp platform/kernel/*.cpp)
if [ ! -x "$out/mime_fuzz" ] || [ -n "$(find "${srcs[@]}" mime/*.h -newer "$out/mime_fuzz" 2>/dev/null | head -1)" ]; then
  echo "Building $out/mime_fuzz with clang (${#srcs[@]} sources, some minutes)..."
  clang++ -std=c++20 -O1 -g -I. -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${srcs[@]}" -lboost_regex -o "$out/mime_fuzz"
fi

seeds=(fuzz/seeds)
[ -d /usr/lib/python3.11/test/test_email/data ] && seeds+=(/usr/lib/python3.11/test/test_email/data)
echo "Fuzzing for $seconds s (log: $out/fuzz.log)..."
if ! TMPDIR="$PWD/$out/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/mime_fuzz" -max_total_time="$seconds" -max_len=200000 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" "$out/corpus" "${seeds[@]}" >"$out/fuzz.log" 2>&1; then
  tail -n 40 "$out/fuzz.log"
  echo "fuzzing failed: see $out/fuzz.log and the input in $out/crash-* (or leak-*, timeout-*)" >&2
  exit 1
fi
tail -n 1 "$out/fuzz.log"
