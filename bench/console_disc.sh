#!/usr/bin/env bash
# The console disc and executable tools on large inputs.
# 1. `iso extract` of a plain image holding one 1 GiB file and 10,000 small
#    files in 100 folders, against xorriso's own extraction of the same
#    image: wall time and peak resident memory (/usr/bin/time), best of the
#    runs.
# 2. `elf info` on a 32 MiB and a 256 MiB executable (one PT_LOAD over the
#    whole file): wall time, to see that it grows linearly with the size.
# Usage: bash bench/console_disc.sh [runs, 3]
# Needs: xorriso (scripts/setup.sh installs it), a built ./build/zolva-server.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
command -v xorriso >/dev/null || { apt-get update -qq && apt-get install -y -qq --no-install-recommends xorriso; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zs=./build/zolva-server
python3 bench/console_make_iso.py "$work/disc.iso" 1024 100 100

measure() {  # label, then the command; prints seconds and peak KiB
  local label=$1
  shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    sync
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
    read -r s k <"$work/t"
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_k=$k; fi
  done
  printf '%-28s %8.2f s  %8d KiB peak\n' "$label" "$best_s" "$best_k"
}

echo "iso extract (1 GiB + 10,000 files), best of $runs:"
measure "zolva iso extract" $zs tool rizadad-udizivu/iso extract "$work/disc.iso" --out "$work/out"
[ "$(find "$work/out" -type f | wc -l)" = 10001 ] || { echo "extraction incomplete"; exit 1; }
measure "xorriso -extract" xorriso -osirrox on -indev "$work/disc.iso" -extract / "$work/out"
measure "zolva start-up (--help)" $zs tool rizadad-udizivu/iso --help

python3 - "$work" <<'PY'
import struct, sys
for mib in (32, 256):
    size = mib << 20
    hdr = b'\x7fELF' + bytes([1, 1, 1, 0]) + b'\0' * 8
    hdr += struct.pack('<HHIIIIIHHHHHH', 2, 8, 1, 0x100000, 52, 0, 0, 52, 32, 1, 40, 0, 0)
    hdr += struct.pack('<8I', 1, 0, 0x100000, 0x100000, size, size, 5, 16)
    with open(f"{sys.argv[1]}/big{mib}.elf", 'wb') as f:
        f.write(hdr)
        # Varied bytes with some device paths, so the scan does real work.
        block = (b'cdrom0:\\DATA\\LEVEL1.BIN;1\0PADMAN.IRX\0' + bytes(range(256)) * 15)[:4096]
        for _ in range(size // 4096):
            f.write(block)
        f.truncate(size)
PY
echo "elf info, best of $runs:"
measure "elf info 32 MiB" $zs tool rizadad-udizivu/elf info "$work/big32.elf"
measure "elf info 256 MiB" $zs tool rizadad-udizivu/elf info "$work/big256.elf"
