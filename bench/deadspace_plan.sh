#!/usr/bin/env bash
# Silence detection and the cut plan of master-edit/deadspace on a generated
# 60-minute track, against ffmpeg's own silencedetect filter over the same
# decode (same high-pass and resampling). Best of N wall-clock runs each.
# usage: bench/deadspace_plan.sh [zolva-server] [minutes] [runs]
set -euo pipefail
BIN=${1:-build/zolva-server}
MIN=${2:-60}
RUNS=${3:-3}
DIR=$(mktemp -d /tmp/zolva-deadspace-bench.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
SECS=$((MIN * 60))
# Speech-like bursts: 1.2 s of a 220 Hz tone with a slow wobble every 2 s, over faint noise.
ffmpeg -nostdin -v error -y -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*(220+30*sin(t))*t)*lt(mod(t\,2)\,1.2)+0.001*(random(0)-0.5):s=48000:d=$SECS" \
  -c:a flac "$DIR/track.flac"
best() {
  python3 - "$RUNS" "$@" <<'PY'
import subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
best = None
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = time.perf_counter() - t
    best = d if best is None or d < best else best
print(f"{best:.3f}")
PY
}
FF=$(best ffmpeg -nostdin -hide_banner -v info -i "$DIR/track.flac" -map 0:a:0 -vn \
  -af highpass=f=70,aresample=16000,silencedetect=n=-43dB:d=0.35 -f null -)
ZV=$(best "$BIN" tool master-edit/deadspace "$DIR/track.flac" --dry-run --json)
python3 - "$FF" "$ZV" "$MIN" <<'PY'
import sys
ff, zv, m = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
print(f"{m}-minute track: ffmpeg silencedetect {ff:.3f} s, deadspace plan {zv:.3f} s, "
      f"planning adds {100 * (zv - ff) / ff:+.1f}% (target under +10%)")
PY
