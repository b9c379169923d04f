#!/usr/bin/env bash
# The binary analyser on a ~100 MB shared library: "inspect" (overview),
# "strings" and "symbols" over HTTP against readelf, nm, strings and objdump
# on the same file. Median of 5 runs each, after one warm-up (the file is in
# the page cache and, for the server, in its three-file cache).
# Needs: binutils, curl, python3, a built ./build/zolva-server.
# Usage: bench/re_analyser.sh [library] (default: libLLVM-14.so.1)
set -euo pipefail
cd "$(dirname "$0")/.."
lib="${1:-/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1}"
[ -f "$lib" ] || { echo "no such file: $lib (pass a large shared library)"; exit 1; }

work=$(mktemp -d)
trap 'kill $(cat "$work"/pid 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data"
ZOLVA_DATA_DIR="$work/data" ZOLVA_BIND=127.0.0.1 PORT=$port ZOLVA_AUTH=off \
  ./build/zolva-server >"$work/server.log" 2>&1 &
echo $! >"$work/pid"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/api/re/providers" && break; sleep 0.1; done

# Median wall time in seconds of a command run 5 times after one warm-up.
median() {
  "$@" >/dev/null 2>&1 || true
  local t=()
  for _ in 1 2 3 4 5; do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s.%N)
    t+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 3p
}

post() {
  curl -s -o "$work/out.json" -H 'x-zolva-client: bench' -X POST "http://127.0.0.1:$port/api/re/$1" -d "$2"
}

echo "file: $lib ($(stat -c %s "$lib") bytes)"
printf '%-44s %8s\n' "what" "seconds"
row() { printf '%-44s %8s\n' "$1" "$(median "${@:2}")"; }
row "zolva inspect (overview, sha256, entropy)" post inspect "{\"path\":\"$lib\"}"
row "readelf -h -l -S -d -n (headers)" readelf -h -l -S -d -n "$lib"
row "zolva symbols (limit 10000)" post symbols "{\"path\":\"$lib\",\"limit\":10000}"
row "readelf -Ws --dyn-syms" readelf -Ws --dyn-syms "$lib"
row "nm -D" nm -D "$lib"
row "zolva strings (min 6, limit 5000)" post strings "{\"path\":\"$lib\",\"min\":6,\"limit\":5000}"
row "zolva strings interesting (min 6)" post strings "{\"path\":\"$lib\",\"min\":6,\"interesting\":true,\"limit\":5000}"
row "strings -a -n 6" strings -a -n 6 "$lib"
row "zolva disasm (symbol, 60 instructions)" post disasm "{\"path\":\"$lib\",\"target\":\"LLVMContextCreate\"}"
addr=$(nm -D "$lib" | awk '/ T LLVMContextCreate(@|$)/ && !a {a=$1} END {print a}')
row "objdump -d window (900 bytes)" objdump -d --no-show-raw-insn -Mintel "--start-address=0x$addr" \
  "--stop-address=0x$(printf '%x' $((0x$addr + 900)))" "$lib"
row "sha256sum" sha256sum "$lib"
post symbols "{\"path\":\"$lib\",\"limit\":1}"
python3 -c "import json; j=json.load(open('$work/out.json')); print('symbols listed by zolva:', j['total'])"
echo "server peak memory: $(grep VmHWM /proc/$(cat "$work/pid")/status)"
