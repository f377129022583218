#!/usr/bin/env bash
# A private CUPS server with capture queues, for the printing tests and the demo shop. Nothing
# outside DIR changes: cupsd gets its own configuration, spool, state, cache and logs there and
# listens on DIR/cups.sock only; clients reach it with CUPS_SERVER=DIR/cups.sock.
#
#   cups-standin.sh start DIR   start cupsd and the capture listener, create the queues, and print
#                               the export line for a shell: eval "$(cups-standin.sh start DIR)"
#   cups-standin.sh stop DIR    stop both and remove DIR
#   cups-standin.sh restart DIR stop cupsd and start it again on the same configuration and queues
#   cups-standin.sh env DIR     print the export line again
#
# Queues (raw, no driver; every job lands as DIR/jobs/QUEUE/job-N.bin, bytes unchanged):
#   quorvane-receipt, quorvane-label, quorvane-🧾 (a name outside the BMP),
#   quorvane-closed (rejects every job).
# Finished jobs stay in the history (without their files), so their final state can be asked.
# DIR must be short: a Unix socket path holds at most 107 bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:-}
dir=${2:-}
[ -n "$action" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|env DIR" >&2; exit 2; }

queues=(quorvane-receipt quorvane-label "quorvane-$(printf '\U0001F9FE')" quorvane-closed)

stop() {
  local pid
  for f in "$dir/run/cupsd.pid" "$dir/capture.pid"; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$dir"
}

start_cupsd() {
  setsid /usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
    </dev/null >>"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/run/cupsd.pid"
}

# Until cupsd answers (and FILE exists); stops everything when it does not.
wait_for_cupsd() {
  local sock=$dir/cups.sock
  for _ in $(seq 100); do
    [ -S "$sock" ] && [ -f "$1" ] && lpstat -r 2>/dev/null | grep -q "is running" && break
    sleep 0.1
  done
  lpstat -r 2>/dev/null | grep -q "is running" || { echo "cups-standin: cupsd did not start" >&2; cat "$dir/log/"* >&2 || true; stop; exit 1; }
}

restart() {
  dir=$(cd "$dir" && pwd)
  local pid
  pid=$(cat "$dir/run/cupsd.pid")
  kill "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$dir/cups.sock"
  start_cupsd
  export CUPS_SERVER=$dir/cups.sock
  wait_for_cupsd "$dir/etc/cupsd.conf"
}

start() {
  if [ -f "$dir/run/cupsd.pid" ]; then stop; fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local sock=$dir/cups.sock
  if [ ${#sock} -gt 100 ]; then echo "cups-standin: socket path too long: $sock" >&2; exit 2; fi
  mkdir -p "$dir"/{etc,spool,run,cache,log,tmp}
  # cupsd runs its backends as lp, which must reach the spool files.
  chmod 0755 "$dir" "$dir"/{etc,run,cache,log}
  chgrp lp "$dir/spool" "$dir/tmp" && chmod 0710 "$dir/spool" && chmod 1770 "$dir/tmp"

  cat >"$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
StateDir $dir/run
CacheDir $dir/cache
TempDir $dir/tmp
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
DataDir /usr/share/cups
ServerBin /usr/lib/cups
FileDevice No
CONF
  cat >"$dir/etc/cupsd.conf" <<CONF
Listen $sock
Browsing No
WebInterface No
DefaultAuthType None
LogLevel warn
MaxLogSize 0
PreserveJobHistory Yes
PreserveJobFiles No
# No cap on queued jobs: a load run submits faster than the capture listener prints.
MaxJobs 0
<Location />
  Order allow,deny
  Allow all
</Location>
CONF

  start_cupsd
  setsid python3 "$here/cups-capture.py" "$dir" "${queues[@]}" </dev/null >"$dir/log/capture.out" 2>&1 &
  echo $! >"$dir/capture.pid"

  export CUPS_SERVER=$sock
  wait_for_cupsd "$dir/ports"

  local name port
  while read -r name port; do
    lpadmin -p "$name" -E -v "socket://127.0.0.1:$port" >&2 2>/dev/null
  done <"$dir/ports"
  cupsreject -r "closed for the test" quorvane-closed >&2
  printf 'export CUPS_SERVER=%q\n' "$sock"
}

case $action in
  start) start ;;
  stop) stop ;;
  restart) restart ;;
  env) printf 'export CUPS_SERVER=%q\n' "$(cd "$dir" && pwd)/cups.sock" ;;
  *) echo "usage: $0 start|stop|env DIR" >&2; exit 2 ;;
esac
