#!/usr/bin/env bash
# run.sh - the MIME benchmark: the same messages loaded by our library
# (mimedump --rounds) and by GMime 3 (gmime_dump --rounds), every leaf
# decoded and its SHA-256 taken, no output files, on both sides. Each case
# runs at least 7 times, the two readers alternating; prints per case the
# median, min and max seconds of both, the ratio of the medians (ours /
# GMime's) and the peak memory of both, and fails when the two disagree on
# the leaves, their digests or the failures.
#   bench/mime/run.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=7
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$runs" -ge 7 ] || { echo "run.sh: at least 7 runs" >&2; exit 2; }
need=""
for pkg in libgmime-3.0-dev libpython3.11-testsuite time; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=" $pkg"
done
if [ -n "$need" ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
fi
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target mimedump gmime_dump >"$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log"; echo "run.sh: build failed" >&2; exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/mime/make_cases.py "$work"
python3 bench/mime/compare.py --runs "$runs" --ours "$build/tools/mimedump" --theirs "$build/tests/gmime_dump" \
  --cases "$work"
