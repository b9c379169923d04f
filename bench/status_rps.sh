#!/usr/bin/env bash
# Requests per second and p99 latency of GET /api/status with wrk on loopback,
# at 16 and 256 connections, against nginx answering a fixed JSON body with
# keep-alive off (the server closes every connection, so the peer does too).
# The two servers take turns, several runs each; every run is printed, then
# the medians and their ratios. Runs with errors or answers other than 200 are
# reported as such.
# Usage: bash bench/status_rps.sh [seconds per run, 10] [runs, 3]
# Needs: wrk nginx-light (Debian), a built ./build/zolva-server.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-10}"
runs="${2:-3}"
for p in wrk nginx-light; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "$p"; }
done

work=$(mktemp -d)
trap 'kill $(cat "$work"/pids 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

zport=$(free_port)
mkdir -p "$work/data"
ZOLVA_DATA_DIR="$work/data" ZOLVA_BIND=127.0.0.1 PORT=$zport ZOLVA_AUTH=off \
  ./build/zolva-server >"$work/server.log" 2>&1 &
echo $! >>"$work/pids"

nport=$(free_port)
body=$(sleep 1; curl -s -H 'x-zolva-client: bench' "http://127.0.0.1:$zport/api/status")
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nport;
    location /api/status { default_type application/json; return 200 '$body'; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
sleep 0.5
cat "$work/nginx/nginx.pid" >>"$work/pids"

overflows() { nstat -az TcpExtListenOverflows 2>/dev/null | awk '/ListenOverflows/ {print $2}' || echo "?"; }

run() {  # name port connections
  local before after
  before=$(overflows)
  wrk -t4 -c"$3" -d"${secs}s" --latency -H 'Connection: close' -H 'x-zolva-client: bench' \
    "http://127.0.0.1:$2/api/status" >"$work/wrk.out"
  after=$(overflows)
  python3 - "$work/wrk.out" "$1" "$3" "$before" "$after" <<'PY' >>"$work/results"
import re, sys
out = open(sys.argv[1]).read()
name, conns, before, after = sys.argv[2:]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
v, unit = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups()
p99 = float(v) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
errs = re.search(r"Socket errors: (.*)", out)
note = ""
if bad: note += f" non-2xx={bad.group(1)}"
if errs: note += f" socket errors: {errs.group(1)}"
try: note += f" listen-overflows={int(after) - int(before)}"
except ValueError: pass
print(f"{name} {conns} {rps:.0f} {p99:.3f}{note}")
PY
  tail -1 "$work/results" >&2
}

for c in 16 256; do
  for _ in $(seq "$runs"); do
    run zolva "$zport" "$c"
    run nginx "$nport" "$c"
  done
done

python3 - "$work/results" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
print(f"{'connections':>11} {'zolva rps':>10} {'nginx rps':>10} {'ratio':>6} {'zolva p99':>10} {'nginx p99':>10} {'p99 x':>6}")
for c in ("16", "256"):
    z = [r for r in rows if r[0] == "zolva" and r[1] == c]
    n = [r for r in rows if r[0] == "nginx" and r[1] == c]
    zr = statistics.median(float(r[2]) for r in z); nr = statistics.median(float(r[2]) for r in n)
    zp = statistics.median(float(r[3]) for r in z); np_ = statistics.median(float(r[3]) for r in n)
    print(f"{c:>11} {zr:>10.0f} {nr:>10.0f} {zr / nr:>6.2f} {zp:>8.2f}ms {np_:>8.2f}ms {zp / np_:>6.2f}")
PY
