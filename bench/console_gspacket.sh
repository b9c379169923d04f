#!/usr/bin/env bash
# gspacket over large RAM dumps: `vif` and `gif` on a 3.2 MiB and a 32 MiB
# dump (time and peak memory should grow linearly with the size), and `dma`
# on a chain of 10,000 ref tags of 1 MiB each that the stream cap stops
# (once where the decoder stops at the first word, once over zeros, which the
# JSON document lists as 67 million NOPs: peak memory must stay under 1 GiB).
# The same chain on the GIF channel over a megabyte that starts with an IMAGE
# tag of NLOOP 32766 (8.4 million PACKED tags of sixteen registers follow in
# the zeros after it), and on the VIF1 channel with each tag's upper word a
# DIRECT of 65535 quadwords over zeros (16.7 million GIF tags inside DIRECT
# blocks): text and JSON, peak memory under 1 GiB.
# The vif dump repeats a VIF packet of STCYCL, UNPACK, NOPs and a DIRECT block
# with a PACKED GIF tag of A+D writes; the gif dump repeats that GIF packet.
# Usage: bash bench/console_gspacket.sh [runs, 3]
# Needs: a built ./build/zolva-server.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zs=./build/zolva-server

python3 - "$work" <<'PY'
import struct, sys
w = sys.argv[1]
def vif(cmd, num=0, imm=0):
    return struct.pack('<I', imm | num << 16 | cmd << 24)
gif = struct.pack('<QQ', 4 | 1 << 15 | 1 << 60, 0xE)
for reg, val in ((0x06, 0x100 | 4 << 14 | 0x13 << 20), (0x4C, 0x100 | 10 << 16), (0x40, 639 << 16 | 447 << 48),
                 (0x00, 0x54)):
    gif += struct.pack('<QQ', val, reg)
pkt = vif(0x01, imm=0x0404) + vif(0x6C, num=4, imm=0x8000) + bytes(64) + vif(0) + vif(0x50, imm=len(gif) // 16) + gif
assert len(pkt) % 16 == 0
for name, unit in (('vif', pkt), ('gif', gif)):
    for label, size in (('3m', (32 << 20) // 10), ('32m', 32 << 20)):
        data = unit * (size // len(unit))
        with open(f"{w}/{name}{label}.bin", 'wb') as f:
            f.write(data + bytes(size - len(data)))
ram = bytearray(0x130000)
for i in range(10000):
    ram[0x100000 + 16 * i:0x100010 + 16 * i] = struct.pack('<IIII', 0xFFFF | 3 << 28, 0, 0, 0)
with open(f"{w}/refs-nop.bin", 'wb') as f:
    f.write(ram)
ram[0:4] = struct.pack('<I', 0x08000000)
with open(f"{w}/refs.bin", 'wb') as f:
    f.write(ram)
ram[0:16] = struct.pack('<QQ', 32766 | 2 << 58, 0)
with open(f"{w}/refs-image.bin", 'wb') as f:
    f.write(ram)
ram[0:16] = bytes(16)
for i in range(10000):
    ram[0x10000c + 16 * i:0x100010 + 16 * i] = struct.pack('<I', 0x5000FFFF)
with open(f"{w}/refs-direct.bin", 'wb') as f:
    f.write(ram)
PY

measure() {  # label, then the command; prints seconds and peak KiB
  local label=$1
  shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || [ $? = 1 ] || { cat "$work/err"; exit 1; }
    read -r s k < <(tail -n 1 "$work/t")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_k=$k; fi
  done
  printf '%-34s %8.2f s  %8d KiB peak\n' "$label" "$best_s" "$best_k"
}

echo "gspacket, best of $runs:"
for size in 3m 32m; do
  measure "vif $size (text, --max-lines 10)" $zs tool zovedaz-arozavur/gspacket vif "$work/vif$size.bin" --max-lines 10
  measure "vif $size (--json)" $zs tool zovedaz-arozavur/gspacket vif "$work/vif$size.bin" --json
  measure "gif $size (text, --max-lines 10)" $zs tool zovedaz-arozavur/gspacket gif "$work/gif$size.bin" --max-lines 10
done
measure "dma 10,000 ref tags x 1 MiB" $zs tool zovedaz-arozavur/gspacket dma "$work/refs.bin" --tag 0x100000 \
  --max-lines 5
# The same chain over a megabyte of zeros: the capped 256 MiB stream decodes
# as 67 million NOPs, every one of them in the JSON document (3.1 GB).
measure "dma ref tags over NOPs (--json)" $zs tool zovedaz-arozavur/gspacket dma "$work/refs-nop.bin" --tag 0x100000 \
  --json
measure "dma ref tags over NOPs (text)" $zs tool zovedaz-arozavur/gspacket dma "$work/refs-nop.bin" --tag 0x100000 \
  --max-lines 5
# The GIF channel over an IMAGE tag and zeros: 8.4 million tags (3.1 GB of
# JSON); and the VIF1 channel whose DIRECT blocks hold 16.7 million.
measure "dma gif, IMAGE + zeros (--json)" $zs tool zovedaz-arozavur/gspacket dma "$work/refs-image.bin" \
  --tag 0x100000 --channel gif --json
measure "dma gif, IMAGE + zeros (text)" $zs tool zovedaz-arozavur/gspacket dma "$work/refs-image.bin" \
  --tag 0x100000 --channel gif --max-lines 5
measure "dma vif1, DIRECT zeros (--json)" $zs tool zovedaz-arozavur/gspacket dma "$work/refs-direct.bin" \
  --tag 0x100000 --json
measure "dma vif1, DIRECT zeros (verbose)" $zs tool zovedaz-arozavur/gspacket dma "$work/refs-direct.bin" \
  --tag 0x100000 --max-lines 5 --verbose
