#!/usr/bin/env bash
# snapshots.sh [FOLDER] - saves a PNG picture of every configuration sheet
# and page ("setup:<part>") into FOLDER (default: build/ui-snapshots), drawn
# by the program's own windows on a private X server (Xvfb). The sheets run
# in a private program folder and machine root with "InstallMode" 3 and
# example gateway settings (an enabled POP3 connector), so the e-mail-to-fax
# sheet shows its POP3 connector page filled in, and a few public contact
# folders for the public-contacts dialogs. BUILD_DIR names the
# build tree (default: build). Exits non-zero when a page is not saved.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
build=${BUILD_DIR:-build}
out=${1:-$build/ui-snapshots}
for program in "$build/tools/ui-snapshots" "$build/tools/velt-reg" "$build/tools/velt-db" "$build/zqmtares.dll"; do
  if [ ! -e "$program" ]; then
    echo "snapshots.sh: $program is missing; build first (./run.sh or cmake --build $build)" >&2
    exit 2
  fi
done
command -v Xvfb >/dev/null || { echo "snapshots.sh: Xvfb is missing (package xvfb)" >&2; exit 2; }

scratch=$(mktemp -d)
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
export VELT_PROGRAM_DIR="$scratch/program" VELT_MACHINE_ROOT="$scratch/machine"
mkdir -p "$VELT_PROGRAM_DIR" "$VELT_MACHINE_ROOT"
cp "$build/zqmtares.dll" "$VELT_PROGRAM_DIR/"
"$build/tools/velt-reg" set 'HKLM\SOFTWARE\Veltcomm\Quorvel\Config' InstallMode REG_DWORD 3 >/dev/null
# Example settings: SMTP with TLS (automatic) and authentication, and the
# POP3 connector switched on (flag bits 0x10000, 0x20000 and 0x400).
db() { "$build/tools/velt-db" "$@" >/dev/null; }
db set IZQ_QLX_SMTPsrvr mail.example.org
db set IZQ_MTA_SMTPacct gateway
db set IZQ_QLX_POP3srvr pop.example.org
db set IZQ_QLX_POP3mlbx fax
db set IZQ_QLX_POP3pswd secret
db set IZQ_QLX_srvrsndr fax@example.org
db set IZQ_Flags $(( $("$build/tools/velt-db" get IZQ_Flags) | 0x30400 ))
# Public contact folders for the folder tree of the public-contacts page.
mkdir -p "$VELT_MACHINE_ROOT/publicfolders/Company/Contacts" "$VELT_MACHINE_ROOT/publicfolders/Company/Suppliers" \
         "$VELT_MACHINE_ROOT/publicfolders/Sales"

mkdir -p "$out"
out=$(cd "$out" && pwd)
# A private X server on the first free display: it writes the display's
# number once it accepts clients (no race for a display with other runs).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
while [ ! -s "$scratch/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "snapshots.sh: Xvfb did not start: $(cat "$scratch/xvfb.log")" >&2
    exit 2
  fi
  sleep 0.05
done
DISPLAY=":$(head -n1 "$scratch/display")" "$build/tools/ui-snapshots" "$out"
echo "snapshots.sh: the pictures are in $out"
