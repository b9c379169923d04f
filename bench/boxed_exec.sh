#!/usr/bin/env bash
# Wall time of a boxed POST /api/ide/exec of `true`, through the real server
# on loopback, with the box's network and without it ("net": false). The two
# take turns, one request at a time; the first request of each kind (which
# starts the project's network) is left out. Prints the median and the 10th
# and 90th percentiles of each, and the ratio of the medians.
# Usage: bash bench/boxed_exec.sh [requests per kind, 200]
# Needs: bwrap and pasta (passt), curl, a built ./build/zolva-server.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-200}"
work=$(mktemp -d)
trap 'kill $(cat "$work"/pids 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data/projects/demo"
printf '{"on":true,"net":true}' >"$work/data/.zolva_sandbox.json"
ZOLVA_DATA_DIR="$work/data" ZOLVA_BIND=127.0.0.1 PORT=$port ZOLVA_AUTH=off \
  ./build/zolva-server >"$work/server.log" 2>&1 &
echo $! >>"$work/pids"
for _ in $(seq 100); do
  curl -s -o /dev/null -H 'x-zolva-client: bench' "http://127.0.0.1:$port/api/status" && break
  sleep 0.1
done

once() {  # body -> wall seconds of one request; fails on an answer that did not run the command boxed
  local out
  out=$(curl -s -w '\n%{time_total}' -H 'x-zolva-client: bench' -H 'Content-Type: application/json' \
    -d "$1" "http://127.0.0.1:$port/api/ide/exec")
  grep -q '"sandboxed":true' <<<"$out" && grep -q '"code":0' <<<"$out" || { echo "bad answer: $out" >&2; exit 1; }
  tail -n1 <<<"$out"
}
with='{"project":"demo","command":"true"}'
without='{"project":"demo","command":"true","net":false}'
once "$with" >/dev/null
once "$without" >/dev/null
for _ in $(seq "$n"); do
  once "$with" >>"$work/with"
  once "$without" >>"$work/without"
done
python3 - "$work/with" "$work/without" <<'PY'
import sys
def stats(path):
    t = sorted(float(x) * 1000 for x in open(path))
    return t[len(t) // 2], t[len(t) // 10], t[len(t) * 9 // 10]
w, wo = stats(sys.argv[1]), stats(sys.argv[2])
print("with the network:    median %.1f ms (p10 %.1f, p90 %.1f)" % w)
print("without the network: median %.1f ms (p10 %.1f, p90 %.1f)" % wo)
print("ratio of the medians: %.2f" % (w[0] / wo[0]))
PY
