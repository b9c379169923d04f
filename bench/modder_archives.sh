#!/usr/bin/env bash
# The game-archive groups of qv on large inputs.
# 1. `qv upk unpack` of a 256 MiB package (8 MiB chunks of 128 KiB LZO1X-1
#    blocks) against python3 with python3-lzo decoding the same blocks into
#    the same image in one run: wall time and peak resident memory.
# 2. `qv vpk extract --all` of 20,000 and 200,000 entries, and `qv fastfile
#    list` of a 10 MB and a 100 MB zone: wall time, to see that it grows
#    linearly with the size.
# Usage: bash bench/modder_archives.sh [runs, 3]
# Needs: python3-lzo (scripts/setup.sh installs it), a built ./build/zolva-server (or ZS=path).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zs=${ZS:-./build/zolva-server}
py=/usr/bin/python3

measure() {  # label, then the command; prints seconds and peak KiB
  local label=$1
  shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" "$work/out.upk"
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
    read -r s k <"$work/t"
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_k=$k; fi
  done
  printf '%-36s %8.2f s  %8d KiB peak\n' "$label" "$best_s" "$best_k"
}

$py tests/tools/modder/archives/gen.py bigupk "$work" 256
cat >"$work/oracle.py" <<'PY'
import struct, sys, lzo
data = open(sys.argv[1], "rb").read()
F = 64
n = struct.unpack_from("<I", data, F + 4)[0]
recs = [struct.unpack_from("<4I", data, F + 8 + 16 * k) for k in range(n)]
total = recs[-1][0] + recs[-1][1]
img = bytearray(total)
img[:recs[0][0]] = data[:recs[0][0]]
for uoff, usize, coff, csize in recs:
    bs = struct.unpack_from("<i", data, coff + 4)[0] or 131072
    tu = struct.unpack_from("<i", data, coff + 12)[0]
    nb = (tu + bs - 1) // bs
    pos, at = coff + 16 + 8 * nb, uoff
    for j in range(nb):
        cs, us = struct.unpack_from("<ii", data, coff + 16 + 8 * j)
        img[at:at + us] = lzo.decompress(data[pos:pos + cs], False, us)
        pos += cs
        at += us
open(sys.argv[2], "wb").write(img)
PY
echo "upk unpack (256 MiB image), best of $runs:"
measure "qv upk unpack" $zs tool qv upk unpack "$work/big.upk" "$work/out.upk"
cp "$work/out.upk" "$work/mine.upk" 2>/dev/null || $zs tool qv upk unpack "$work/big.upk" "$work/mine.upk" >/dev/null
measure "python3 + python3-lzo" $py "$work/oracle.py" "$work/big.upk" "$work/out.upk"
cmp "$work/mine.upk" "$work/out.upk" && echo "images identical"
rm -f "$work/big.upk" "$work/mine.upk" "$work/out.upk"

$py - "$work" <<'PY'
import os, struct, sys, zlib
d = sys.argv[1]
def u32(v): return struct.pack("<I", v)
for n in (20000, 200000):
    tree = b"dat\0"
    data = bytearray()
    for f in range(n // 1000):
        tree += b"folder%03d\0" % f
        for k in range(1000):
            body = b"%d/%d;" % (f, k) * 4
            tree += b"file%04d\0" % k + u32(0) + struct.pack("<HHII", 0, 0, len(data), len(body)) + b"\xff\xff"
            data += body
        tree += b"\0"
    tree += b"\0\0"
    with open(f"{d}/v{n}_dir.vpk", "wb") as fh:
        fh.write(u32(0x55AA1234) + u32(2) + u32(len(tree)) + b"\0" * 16 + tree)
    with open(f"{d}/v{n}_000.vpk", "wb") as fh:
        fh.write(data)
FF = b"\xff" * 4
for mb in (10, 100):
    zone = bytearray()
    k = 0
    while len(zone) < mb * 1000000:
        body = (b"// script %d\nmain() { wait 0.05; }\n" % k) * 50
        zone += FF + u32(len(body)) + FF + b"maps/mp/s%06d.gsc\0" % k + body + b"\0" * 16
        k += 1
    with open(f"{d}/z{mb}.ff", "wb") as fh:
        fh.write(b"IWffu100" + u32(387) + zlib.compress(bytes(zone), 1))
PY
echo "vpk extract --all and fastfile list, best of $runs:"
measure "vpk extract --all (20k)" $zs tool qv vpk extract "$work/v20000_dir.vpk" --all --out "$work/out"
measure "vpk extract --all (200k)" $zs tool qv vpk extract "$work/v200000_dir.vpk" --all --out "$work/out"
measure "fastfile list (10 MB zone)" $zs tool qv fastfile list "$work/z10.ff"
measure "fastfile list (100 MB zone)" $zs tool qv fastfile list "$work/z100.ff"
