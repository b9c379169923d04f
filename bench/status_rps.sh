#!/usr/bin/env bash
# Requests per second and p99 latency of GET /api/status with wrk on loopback,
# at 16 and 256 connections, against nginx answering a fixed JSON body with
# keep-alive off (the server closes every connection, so the peer does too).
# Needs: wrk nginx-light (Debian), a built ./build/zolva-server.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-10}"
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

run() {  # name port connections
  local out rps p99
  out=$(wrk -t4 -c"$3" -d"${secs}s" --latency -H 'Connection: close' -H 'x-zolva-client: bench' \
        "http://127.0.0.1:$2/api/status")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  echo "$1 c=$3 rps=$rps p99=$p99" >&2
  echo "$rps"
}
for c in 16 256; do
  z=$(run zolva "$zport" "$c")
  n=$(run nginx "$nport" "$c")
  python3 -c "print(f'connections $c: zolva/nginx = {float(\"$z\")/float(\"$n\"):.2f}')"
done
