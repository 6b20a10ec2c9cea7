#!/usr/bin/env bash
# demo.sh - runs the built MTA on the demo folders (run.sh calls it once the
# build is done). Without arguments it shows the whole system: zqmta in
# desktop mode, faxsim playing the fax server and a local SMTP sink that
# keeps the result mail in demo/mail, zqmta set up to send its mail there.
# A sample mail from demo/samples copied into demo/program/SinkDrop becomes
# a job, a result and a result e-mail. Ctrl-C (SIGINT), SIGTERM or closing
# the terminal (SIGHUP) stops all three, and the script ends once they have
# ended.
#
# With arguments it runs `zqmta ARGS...` on the same folders (e.g. -help,
# -setup:E2FG), as the MTA alone. One whole demo at a time runs on a demo
# folder: a second start says which process runs it and ends with status 1.
#
# Paths (for tests): VELT_BUILD_DIR, the built tree (default build/);
# VELT_DEMO_DIR, the demo's folders (default demo/).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${VELT_BUILD_DIR:-$source_dir/build}
demo=${VELT_DEMO_DIR:-$source_dir/demo}
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)

export VELT_PROGRAM_DIR="$demo/program"
export VELT_MACHINE_ROOT="$demo/machine"

# A second whole demo on the same folders would point the MTA's mail at its
# own sink and run a second fax server over the same jobs: the lock, held by
# this script and inherited by its children, lets one run at a time.
if [ $# -eq 0 ]; then
  exec 9>>"$demo/demo.lock"
  if ! flock -n 9; then
    echo "A demo already runs on $demo (process $(cat "$demo/demo.lock" 2>/dev/null)): stop it (Ctrl-C) first." >&2
    exit 1
  fi
  echo $$ >"$demo/demo.lock"
fi

# place SOURCE FOLDER - copy under a new name, then rename: a running zqmta
# keeps the file it has loaded (overwriting a loaded library in place would
# crash it).
place() {
  local target=$2/$(basename "$1")
  cp "$1" "$target.new.$$" && mv -f "$target.new.$$" "$target"
}

# The program's folder needs its resource file; the MTA makes the folders it
# works in (in, out, temp, SinkDrop, logs) itself.
mkdir -p "$VELT_PROGRAM_DIR"
place "$build/zqmtares.dll" "$VELT_PROGRAM_DIR"
# The report templates the notifications fill.
mkdir -p "$VELT_PROGRAM_DIR/templates"
for template in "$source_dir"/templates/*.fbt; do
  place "$template" "$VELT_PROGRAM_DIR/templates"
done
# The GSM simulator, loaded as the GSM services library, and the demo's
# configuration of it (kept once written, so it can be edited): SMS sent
# land in demo/sms-outbox, "*.sms" files put into demo/sms-inbox (first line
# the sender's number) arrive as received SMS.
place "$build/zqgsmsrv.dll" "$VELT_PROGRAM_DIR"
if [ ! -f "$VELT_PROGRAM_DIR/zqsmscomms.xml" ]; then
  mkdir -p "$demo/sms-inbox" "$demo/sms-outbox"
  cat > "$VELT_PROGRAM_DIR/zqsmscomms.xml" <<EOF
<zqsmscomms enabled="1">
  <service name="Simulated GSM" autoroute="1" routelifetime="1440"/>
  <folders inbox="$demo/sms-inbox" outbox="$demo/sms-outbox"/>
</zqsmscomms>
EOF
fi

[ $# -gt 0 ] && exec "$build/zqmta" "$@"

# The whole system. Children run in the background, so the shell can stop
# them when a signal comes; they ignore SIGINT (the shell's rule for
# background commands) and are stopped with SIGTERM, zqmta's close signal.
sink_pid="" faxsim_pid="" zqmta_pid=""
stop_all() {
  trap - INT TERM HUP EXIT
  local pid
  for pid in $zqmta_pid $faxsim_pid $sink_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all; exit 129' HUP
trap 'stop_all' EXIT

# The SMTP sink: every message it takes is kept as demo/mail/msg-NNNN.eml
# (with its envelope in msg-NNNN.env). It picks a free port and says which.
mkdir -p "$demo/mail"
rm -f "$demo/sink.port"
# Debian's Python, where the package manager put aiosmtpd.
/usr/bin/python3 "$source_dir/tests/servers/smtp_server.py" --port 0 --port-file "$demo/sink.port" \
  --out "$demo/mail" >"$demo/sink.log" 2>&1 &
sink_pid=$!
while [ ! -s "$demo/sink.port" ]; do
  if ! kill -0 "$sink_pid" 2>/dev/null; then
    echo "The SMTP sink did not start:" >&2
    cat "$demo/sink.log" >&2
    exit 1
  fi
  sleep 0.1
done
port=$(cat "$demo/sink.port")

# zqmta sends its mail to the sink, and reports sent SMS too (server flag
# 0x2000000), so every sample ends in a mail.
tools="$build/tools"
"$tools/velt-db" set IZQ_QLX_SMTPsrvr 127.0.0.1 >/dev/null
"$tools/velt-db" set IZQ_QLX_SMTPport "$port" >/dev/null
flags=$("$tools/velt-db" get IZQ_Flags)
"$tools/velt-db" set IZQ_Flags $(( (flags & 0xFFFFFFFF) | 0x2000000 )) >/dev/null

echo "Starting zqmta (program folder $VELT_PROGRAM_DIR, machine root $VELT_MACHINE_ROOT)..."
started=$(mktemp)
"$build/zqmta" &
zqmta_pid=$!
# Once the MTA runs it writes its status file: then say where things are.
status="$VELT_PROGRAM_DIR/mtastat.txt"
while [ ! "$status" -nt "$started" ] && kill -0 "$zqmta_pid" 2>/dev/null; do
  sleep 0.2
done
rm -f "$started"
# faxsim plays the fax server once the MTA has made its folders (a fax
# server that is a member of the exchange group cannot make them): faxes
# to numbers ending in 0199 fail. It keeps what it takes aside in
# demo/faxsim. With VELT_FAX_USER set (a user in the exchange group,
# "sharedgroup" in the registry) it runs as that user, under umask 022, as
# a real fax server does; else as the script's user.
mkdir -p "$demo/faxsim"
faxsim=("$tools/faxsim" --program "$VELT_PROGRAM_DIR" --keep "$demo/faxsim/administration" --fail '.*0199')
if [ -n "${VELT_FAX_USER:-}" ]; then
  chown "$VELT_FAX_USER:" "$demo/faxsim"
  faxsim=(setpriv --reuid="$VELT_FAX_USER" --regid="$(id -g "$VELT_FAX_USER")" --init-groups -- "${faxsim[@]}")
fi
(umask 022 && exec "${faxsim[@]}") >"$demo/faxsim.log" 2>&1 &
faxsim_pid=$!
# Say that all runs only once faxsim itself does: the subshell has set the
# umask and the program (through setpriv, for a member) has replaced it.
while kill -0 "$faxsim_pid" 2>/dev/null && [ "$(cat "/proc/$faxsim_pid/comm" 2>/dev/null)" != faxsim ]; do
  sleep 0.05
done
if kill -0 "$zqmta_pid" 2>/dev/null; then
  cat <<EOF
zqmta is running in desktop mode (process $zqmta_pid), with faxsim (process
$faxsim_pid) as the fax server and an SMTP sink (process $sink_pid, port $port).
  try:          cp demo/samples/fax.eml demo/program/SinkDrop/
                (also fax-fails.eml, sms.eml): within half a minute or so
                the result e-mail lands in demo/mail as msg-NNNN.eml, its
                envelope in msg-NNNN.env. The job and its result pass
                through demo/program/out and demo/program/in, each taken as
                soon as it is there; the logs show them go by:
  mail taken:   demo/program/logs/smtpout.csv (a line per mail made a job)
  fax server:   demo/faxsim.log ("sent", "failed" or "sms" per job taken)
  mail sent:    demo/program/logs/smtpin.csv (a line per result e-mail)
  service log:  demo/program/logs/zqmta.csv (every step of the MTA)
  status file:  demo/program/mtastat.txt (the status window's rows)
  status log:   demo/program/ltmta.txt (once there is something to report)
  SMS:          sent SMS land in demo/sms-outbox; *.sms files in
                demo/sms-inbox arrive as received SMS
  tools:        VELT_MACHINE_ROOT=demo/machine build/tools/velt-reg query HKLM
                VELT_MACHINE_ROOT=demo/machine build/tools/velt-db get IZQ_Flags
Ctrl-C stops them all.
EOF
fi
# Desktop mode: zqmta runs until it is closed (here by the traps above).
status=0
wait "$zqmta_pid" || status=$?
exit "$status"
