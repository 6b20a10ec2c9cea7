#!/usr/bin/env bash
# run.sh - installs what is missing, builds, and runs the MTA on its embedded
# defaults, with a demo program folder and machine root under demo/.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velt_install_deps
velt_build build none

export VELT_PROGRAM_DIR="$PWD/demo/program"
export VELT_MACHINE_ROOT="$PWD/demo/machine"
# The program's folder: its resource library and the folders it works in
# (the default incoming and outgoing folders of the fax server, temp).
mkdir -p "$VELT_PROGRAM_DIR"/{in,out,temp,SinkDrop} "$VELT_MACHINE_ROOT"
cp build/zqmtares.dll "$VELT_PROGRAM_DIR/"
# Desktop mode: the status is mirrored in demo/program/mtastat.txt, the log
# is demo/program/logs/zqmta.csv; Ctrl-C (SIGINT) or SIGTERM closes it.
exec build/zqmta "$@"
