#!/usr/bin/env bash
# qv sld to-png of a generated 2,000-frame SLD against the same file cut to
# 200 frames (time per frame must stay flat: frames are decoded and written
# one at a time), and qv vtf to-png of a 4096x4096 DXT5 texture against
# python3 decoding the same blocks. Best of N runs. Usage:
# bench/modder_sprites.sh [build dir] [runs]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-3}
Z="$(cd "$(dirname "$0")/.." && pwd)/$BUILD/zolva-server"
W=$(mktemp -d /tmp/modder-sprites-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT
python3 - "$W" <<'PY'
import os, random, struct, sys
d = sys.argv[1]
rnd = random.Random(5)
def layer(box, flags, cmds, blocks):
    body = struct.pack("<HHHH", *box) if box else b""
    body += struct.pack("<BBH", flags, 1, len(cmds)) + b"".join(bytes(c) for c in cmds) + b"".join(blocks)
    return struct.pack("<I", 4 + len(body)) + body + b"\0" * (-len(body) % 4)
def sld(n):
    out = b"SLDX" + struct.pack("<HHHH", 4, n, 0, 0x10) + b"\xff\0\0\0"
    for i in range(n):
        # A 128x128 unit: a 96x96 main box of 576 drawn blocks, a shadow and a player layer.
        main = [os.urandom(8) for _ in range(576)]
        out += struct.pack("<HHhhBBH", 128, 128, 64, 100, 0x17, 0, i)
        out += layer((16, 16, 112, 112), 0, [(0, 255), (0, 255), (0, 66)], main)
        out += layer((16, 96, 112, 120), 1, [(0, 144)], [os.urandom(8) for _ in range(144)])
        out += struct.pack("<I", 8) + b"\x05\0\0\0"
        out += layer(None, 1, [(0, 255), (0, 255), (0, 66)], [os.urandom(8) for _ in range(576)])
    return out
big = sld(2000)
open(os.path.join(d, "u2000.sld"), "wb").write(big)
open(os.path.join(d, "u200.sld"), "wb").write(sld(200))
# VTF 7.1, 4096x4096 DXT5, one mip, no thumbnail.
hd = b"VTF\0" + struct.pack("<III", 7, 1, 64) + struct.pack("<HHIH", 4096, 4096, 0, 1) + b"\0" * 26
hd += struct.pack("<iBiBB", 15, 1, -1, 0, 0) + b"\0"
open(os.path.join(d, "big.vtf"), "wb").write(hd + os.urandom(4096 * 4096))
PY
best() { sort -n | head -1; }
run() {  # command...: prints "seconds maxrss_kb" of the best run
  local times=() rss=()
  for i in $(seq "$RUNS"); do
    rm -rf "$W/out"
    /usr/bin/time -f "%e %M" -o "$W/t" "$@" >/dev/null
    read -r s m < "$W/t"
    times+=("$s $m")
  done
  printf '%s\n' "${times[@]}" | sort -n | head -1
}
echo "sld to-png, 200 frames:  $(run "$Z" tool qv sld to-png "$W/u200.sld" "$W/out")"
echo "sld to-png, 2000 frames: $(run "$Z" tool qv sld to-png "$W/u2000.sld" "$W/out")"
echo "vtf to-png, 4096^2 DXT5: $(run "$Z" tool qv vtf to-png "$W/big.vtf" "$W/out.png")"
cat > "$W/dxt5.py" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()[64:]
w = h = 4096
out = bytearray(w * h * 4)
def c565(c):
    r, g, b = c >> 11 & 31, c >> 5 & 63, c & 31
    return (r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2)
bw = w // 4
for bi in range(len(data) // 16):
    blk = data[bi * 16:bi * 16 + 16]
    a0, a1 = blk[0], blk[1]
    ap = [a0, a1] + ([((8 - k) * a0 + (k - 1) * a1) // 7 for k in range(2, 8)] if a0 > a1 else
                     [((6 - k) * a0 + (k - 1) * a1) // 5 for k in range(2, 6)] + [0, 255])
    abits = int.from_bytes(blk[2:8], "little")
    c0, c1 = blk[8] | blk[9] << 8, blk[10] | blk[11] << 8
    p0, p1 = c565(c0), c565(c1)
    pal = [p0, p1, tuple((2 * x + y) // 3 for x, y in zip(p0, p1)), tuple((x + 2 * y) // 3 for x, y in zip(p0, p1))]
    idx = int.from_bytes(blk[12:16], "little")
    bx, by = bi % bw, bi // bw
    for k in range(16):
        r, g, b = pal[idx >> 2 * k & 3]
        o = ((4 * by + k // 4) * w + 4 * bx + k % 4) * 4
        out[o:o + 4] = bytes((r, g, b, ap[abits >> 3 * k & 7]))
PY
echo "python3 DXT5 decode:     $(run python3 "$W/dxt5.py" "$W/big.vtf")"
