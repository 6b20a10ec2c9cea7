#!/usr/bin/env bash
# run.sh - mails per second through the whole gateway, beside the limit of the
# e-mail-to-job benchmark (see README.md):
#   bench/e2e/run.sh [RUNS] [MAILS]   # default 7 runs of 1,000 mails
# The limit comes from bench/gateway/run.sh (its "limit" line: the decoded
# bytes of its corpus written into new files with fsync), run here as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = "--help" ]; then
  sed -n '2,6p' "$0"
  exit 0
fi
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target e2e_bench zqmta faxsim sinkdrop-deliver velt_gsm_simulator -- -j4 >/dev/null
echo "== whole gateway (bench/e2e)"
build/bench/e2e_bench "$@"
echo "== conversion benchmark (bench/gateway/run.sh), for its limit"
conversion=$(bench/gateway/run.sh)
echo "$conversion"
limit=$(grep '^limit' <<<"$conversion") || {
  echo "run.sh: the conversion benchmark printed no limit" >&2
  exit 1
}
echo "== beside the conversion limit"
echo "conversion limit (decoded bytes of its corpus into fsync'ed files): ${limit#limit }"
