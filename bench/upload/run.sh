#!/usr/bin/env bash
# run.sh - builds and runs the upload benchmark (see README.md):
#   bench/upload/run.sh [--count N] [--rounds R]    # defaults 300 jobs, 7 rounds
# Needs postfix's smtp-sink and smtp-source (bench/smtp/run.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = "--help" ]; then
  sed -n '2,4p' "$0"
  exit 0
fi
if [ ! -x /usr/sbin/smtp-sink ] || [ ! -x /usr/sbin/smtp-source ]; then
  echo "run.sh: smtp-sink and smtp-source are missing; run bench/smtp/run.sh once to install them" >&2
  exit 2
fi
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target upload_bench -- -j4 >/dev/null
build/bench/upload_bench "$@"
