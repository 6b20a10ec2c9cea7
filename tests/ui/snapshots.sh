#!/usr/bin/env bash
# snapshots.sh [FOLDER] - saves a PNG picture of every configuration sheet
# and page ("setup:<part>") into FOLDER (default: build/ui-snapshots), drawn
# by the program's own windows on a private X server (Xvfb). The sheets run
# in a private program folder and machine root with "InstallMode" 3, so the
# e-mail-to-fax sheet shows its POP3 connector page too. BUILD_DIR names the
# build tree (default: build). Exits non-zero when a page is not saved.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
build=${BUILD_DIR:-build}
out=${1:-$build/ui-snapshots}
for program in "$build/tools/ui-snapshots" "$build/tools/velt-reg" "$build/zqmtares.dll"; do
  if [ ! -e "$program" ]; then
    echo "snapshots.sh: $program is missing; build first (./run.sh or cmake --build $build)" >&2
    exit 2
  fi
done
command -v xvfb-run >/dev/null || { echo "snapshots.sh: xvfb-run is missing (package xvfb)" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export VELT_PROGRAM_DIR="$scratch/program" VELT_MACHINE_ROOT="$scratch/machine"
mkdir -p "$VELT_PROGRAM_DIR" "$VELT_MACHINE_ROOT"
cp "$build/zqmtares.dll" "$VELT_PROGRAM_DIR/"
"$build/tools/velt-reg" set 'HKLM\SOFTWARE\Veltcomm\Quorvel\Config' InstallMode REG_DWORD 3 >/dev/null

mkdir -p "$out"
out=$(cd "$out" && pwd)
xvfb-run -a -s "-screen 0 1024x768x24" "$build/tools/ui-snapshots" "$out"
echo "snapshots.sh: the pictures are in $out"
