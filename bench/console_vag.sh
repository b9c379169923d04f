#!/usr/bin/env bash
# The audio tool on a 512 MiB sound bank: `console-sound/vag towav --all`
# (every frame decoded, end flags ignored, one WAV written) against ffmpeg's
# VAG reader and adpcm_psx decoder writing the same samples to a WAV.
# Usage: bash bench/console_vag.sh [runs, 3]
# Needs: a built ./build/zolva-server and ffmpeg. Data goes to a temporary
# folder in /tmp (about 2.5 GiB while it runs).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
work=$(mktemp -d /tmp/console_vag.XXXXXX)
trap 'rm -rf "$work"' EXIT
zs=./build/zolva-server

python3 - "$work" <<'PY'
import random, struct, sys
w = sys.argv[1]
rnd = random.Random(7)
# 1 MiB of frames with every filter and shift (no flags), repeated to 512 MiB.
frames = bytearray()
for i in range(65536):
    frames += bytes([(i % 5) << 4 | rnd.randrange(13), 0]) + bytes(rnd.randrange(256) for _ in range(14))
size = 512 << 20
header = b"VAGp" + struct.pack(">IIII", 0x20, 0, size, 44100) + bytes(12) + b"bank".ljust(16, b"\0")
with open(w + "/bank.vag", "wb") as f:
    f.write(header)
    for _ in range(size // len(frames)):
        f.write(frames)
PY

measure() {  # label, then the command; prints the best seconds and its peak KiB
  local label=$1
  shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    rm -f "$work/out.wav"
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || [ $? = 1 ] || { cat "$work/err"; exit 1; }
    read -r s k < <(tail -n 1 "$work/t")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_k=$k; fi
  done
  printf '%-40s %8.2f s  %8d KiB peak\n' "$label" "$best_s" "$best_k"
}

echo "512 MiB of SPU2 ADPCM to WAV, best of $runs:"
measure "vag towav --all" $zs tool console-sound/vag towav "$work/bank.vag" --all --out "$work/out.wav"
measure "ffmpeg adpcm_psx" ffmpeg -v error -y -i "$work/bank.vag" -c:a pcm_s16le "$work/out.wav"
