#!/usr/bin/env bash
# run.sh - installs what is missing, builds the MTA and its tools (tests are
# built by test.sh), and runs the MTA in desktop mode on its embedded
# defaults, with a demo program folder and machine root under demo/.
# Arguments are passed to zqmta (e.g. ./run.sh -help). JOBS sets the build's
# parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velt_install_deps "${VELT_PACKAGES[@]}"
velt_build build none programs
echo "Built build/zqmta, build/zqmtares.dll, build/zqgsmsrv.dll and the tools in build/tools."

export VELT_PROGRAM_DIR="$PWD/demo/program"
export VELT_MACHINE_ROOT="$PWD/demo/machine"
# The program's folder needs its resource file; the MTA makes the folders it
# works in (in, out, temp, SinkDrop, logs) itself.
mkdir -p "$VELT_PROGRAM_DIR"
cp build/zqmtares.dll "$VELT_PROGRAM_DIR/"
# The report templates the notifications fill.
mkdir -p "$VELT_PROGRAM_DIR/templates"
cp templates/*.fbt "$VELT_PROGRAM_DIR/templates/"
# The GSM simulator, loaded as the GSM services library, and the demo's
# configuration of it (kept once written, so it can be edited): SMS sent
# land in demo/sms-outbox, "*.sms" files put into demo/sms-inbox (first line
# the sender's number) arrive as received SMS.
cp build/zqgsmsrv.dll "$VELT_PROGRAM_DIR/"
if [ ! -f "$VELT_PROGRAM_DIR/zqsmscomms.xml" ]; then
  mkdir -p "$PWD/demo/sms-inbox" "$PWD/demo/sms-outbox"
  cat > "$VELT_PROGRAM_DIR/zqsmscomms.xml" <<EOF
<zqsmscomms enabled="1">
  <service name="Simulated GSM" autoroute="1" routelifetime="1440"/>
  <folders inbox="$PWD/demo/sms-inbox" outbox="$PWD/demo/sms-outbox"/>
</zqsmscomms>
EOF
fi

if [ $# -eq 0 ]; then
  # Once the MTA runs it writes its status file: then say where things are.
  # The watcher ends with the MTA, which replaces this shell below.
  started=$(mktemp)
  (
    status="$VELT_PROGRAM_DIR/mtastat.txt"
    while kill -0 $$ 2>/dev/null; do
      if [ "$status" -nt "$started" ]; then
        cat <<EOF
zqmta is running in desktop mode (process $$).
  status file:  demo/program/mtastat.txt (the status window's rows)
  status log:   demo/program/ltmta.txt
  service log:  demo/program/logs/zqmta.csv
  drop mail:    .eml files into demo/program/SinkDrop
  SMS:          jobs in demo/program/out/sms go out to demo/sms-outbox;
                *.sms files in demo/sms-inbox arrive as received SMS
  tools:        VELT_MACHINE_ROOT=demo/machine build/tools/velt-reg query HKLM
Ctrl-C stops it.
EOF
        break
      fi
      sleep 0.2
    done
    rm -f "$started"
  ) &
  echo "Starting zqmta (program folder demo/program, machine root demo/machine)..."
fi
# Desktop mode: Ctrl-C (SIGINT) or SIGTERM closes it.
exec build/zqmta "$@"
