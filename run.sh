#!/usr/bin/env bash
# run.sh - installs what is missing, builds the MTA and its tools (tests are
# built by test.sh), and runs the MTA in desktop mode on its embedded
# defaults, with a demo program folder and machine root under demo/, beside
# faxsim as the fax server and an SMTP sink that keeps the result mail in
# demo/mail. Arguments are passed to zqmta alone (e.g. ./run.sh -help). JOBS
# sets the build's parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velt_install_deps "${VELT_PACKAGES[@]}"
velt_build build none programs
echo "Built build/zqmta, build/zqmtares.dll, build/zqgsmsrv.dll and the tools in build/tools."

# The demo's folders and, without arguments, the whole system: see
# scripts/demo.sh.
exec scripts/demo.sh "$@"
