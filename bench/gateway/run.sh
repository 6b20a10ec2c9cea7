#!/usr/bin/env bash
# run.sh - builds and runs the e-mail-to-job benchmark (see README.md):
#   bench/gateway/run.sh [RUNS]    # alternating runs of each side, default 7
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = "--help" ]; then
  sed -n '2,3p' "$0"
  exit 0
fi
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target gateway_bench -- -j4 >/dev/null
build/bench/gateway_bench "$@"
