#!/usr/bin/env bash
# run.sh - the MIME benchmark: the same messages loaded and every part
# decoded to a file by our library and by GMime 3, side by side; prints our
# time / GMime's time per case and overall, and the peak memory of both.
#   bench/mime/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
for pkg in libgmime-3.0-dev libpython3.11-testsuite time; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=" $pkg"
done
if [ -n "${need:-}" ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
fi
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target mime_bench gmime_bench -- -j4 | grep -E "error|FAILED" || true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cases" "$work/out/tmp"
python3 bench/mime/make_cases.py "$work/cases"

# case NAME ROUNDS FILES... - run both, print the ratio of times and memory.
total_ours=0; total_gmime=0
measure() {
  local prog=$1; shift
  /usr/bin/time -f "%M" -o "$work/mem" "$build/bench/$prog" "$work/out" "$@" > "$work/secs"
  echo "$(cat "$work/secs") $(cat "$work/mem")"
}
printf "%-16s %10s %10s %7s %10s %10s\n" case ours_s gmime_s ratio ours_KB gmime_KB
run_case() {
  local name=$1; shift
  read -r t1 m1 < <(measure mime_bench "$@")
  read -r t2 m2 < <(measure gmime_bench "$@")
  total_ours=$(python3 -c "print($total_ours + $t1)")
  total_gmime=$(python3 -c "print($total_gmime + $t2)")
  printf "%-16s %10.3f %10.3f %7.2f %10d %10d\n" "$name" "$t1" "$t2" "$(python3 -c "print($t1/$t2)")" "$m1" "$m2"
}
run_case small-text 20000 "$work/cases/small.eml"
run_case base64-1MB 50 "$work/cases/b64_1mb.eml"
run_case base64-20MB 3 "$work/cases/b64_20mb.eml"
run_case 200-parts 200 "$work/cases/parts200.eml"
run_case deep-nesting 2000 "$work/cases/deep.eml"
run_case real-world 200 /usr/lib/python3.11/test/test_email/data/msg_*.txt
printf "%-16s %10.3f %10.3f %7.2f\n" overall "$total_ours" "$total_gmime" "$(python3 -c "print($total_ours/$total_gmime)")"
