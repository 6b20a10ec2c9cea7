#!/usr/bin/env bash
# run.sh - build a fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer) and run it.
#
#   fuzz/run.sh [SECONDS] [TARGET]   # default 600 s (ten minutes); ./test.sh runs 15
#
# Targets: mime (default), the MIME parser; jobfile, the job-file reader;
# html, the HTML text extractor and frame scan (corpus build-fuzz/corpus-html,
# seeds fuzz/html_seeds); tnef, the TNEF reader and RTF decompression
# (corpus build-fuzz/corpus-tnef, seeds fuzz/tnef_seeds).
# The MIME corpus starts from the seeds in fuzz/seeds and the e-mail test
# data of Debian's Python test suite (when installed), the job-file corpus
# from fuzz/jobfile_seeds; new inputs are kept in build-fuzz/corpus (MIME) or
# build-fuzz/corpus-jobfile. The compiler's output (warnings too) is shown;
# the fuzzer's goes to build-fuzz/fuzz.log (fuzz-jobfile.log) (follow it with
# tail -f), of which the closing line is shown, or the end of it when the run
# fails. A crash, leak or sanitizer report stops the run with a non-zero exit
# and leaves the input as build-fuzz/crash-* (jobfile-crash-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
target=${2:-mime}
out=build-fuzz

case "$target" in
  mime)
    srcs=(fuzz/mime_fuzz.cpp mime/*.cpp helpers/stream_on_file_with_offset.cpp platform/charset/*.cpp
          platform/com/*.cpp platform/core/*.cpp platform/files/*.cpp platform/kernel/*.cpp)
    # The folder layer makes the machine root private, which logs through
    # the log library.
    srcs+=(platform/unicode/*.cpp platform/security/private_files.cpp platform/security/security_log.cpp
           platform/log/*.cpp)
    headers=(mime/*.h)
    libs=(-lboost_regex)
    binary=mime_fuzz corpus=corpus log=fuzz.log prefix="" max_len=200000
    seeds=(fuzz/seeds)
    [ -d /usr/lib/python3.11/test/test_email/data ] && seeds+=(/usr/lib/python3.11/test/test_email/data)
    ;;
  jobfile)
    srcs=(fuzz/jobfile_fuzz.cpp platform/jobfile/job_record.cpp platform/unicode/*.cpp)
    headers=(platform/jobfile/*.h)
    libs=(-lpugixml)
    binary=jobfile_fuzz corpus=corpus-jobfile log=fuzz-jobfile.log prefix=jobfile- max_len=100000
    seeds=(fuzz/jobfile_seeds)
    ;;
  html)
    srcs=(fuzz/html_fuzz.cpp gateway/html_text_extract.cpp platform/files/shared_folders.cpp
          platform/files/held_entries.cpp platform/core/random_hex.cpp
          platform/core/lasterror.cpp)
    headers=(gateway/html_text_extract.h platform/files/shared_folders.h platform/files/held_entries.h
             platform/core/random_hex.h platform/core/lasterror.h)
    libs=($(pkg-config --cflags --libs libxml-2.0))
    binary=html_fuzz corpus=corpus-html log=fuzz-html.log prefix=html- max_len=100000
    seeds=(fuzz/html_seeds)
    ;;
  tnef)
    srcs=(fuzz/tnef_fuzz.cpp gateway/tnef_reader.cpp gateway/rtf_decompress.cpp platform/charset/*.cpp
          platform/unicode/*.cpp platform/core/lasterror.cpp)
    headers=(gateway/tnef_reader.h gateway/rtf_decompress.h)
    libs=()
    binary=tnef_fuzz corpus=corpus-tnef log=fuzz-tnef.log prefix=tnef- max_len=200000
    seeds=(fuzz/tnef_seeds)
    ;;
  *)
    echo "fuzz/run.sh: unknown target '$target' (mime, jobfile, html or tnef)" >&2
    exit 2
    ;;
esac
mkdir -p "$out/$corpus" "$out/tmp"

if [ ! -x "$out/$binary" ] || [ -n "$(find "${srcs[@]}" "${headers[@]}" -newer "$out/$binary" 2>/dev/null | head -1)" ]; then
  echo "Building $out/$binary with clang (${#srcs[@]} sources, some minutes)..."
  clang++ -std=c++20 -O1 -g -I. -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${srcs[@]}" "${libs[@]}" -o "$out/$binary"
fi

echo "Fuzzing $target for $seconds s (log: $out/$log)..."
if ! TMPDIR="$PWD/$out/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/$prefix" "$out/$corpus" "${seeds[@]}" >"$out/$log" 2>&1; then
  tail -n 40 "$out/$log"
  echo "fuzzing failed: see $out/$log and the input in $out/${prefix}crash-* (or leak-*, timeout-*)" >&2
  exit 1
fi
tail -n 1 "$out/$log"
