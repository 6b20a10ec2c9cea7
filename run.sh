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
mkdir -p "$VELT_PROGRAM_DIR" "$VELT_MACHINE_ROOT"
exec build/zqmta "$@"
