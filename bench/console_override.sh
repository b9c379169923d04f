#!/usr/bin/env bash
# The override scaffolder on a large executable: `override new` with 100
# hooks on a generated 32 MiB MIPS ELF whose one executable segment covers
# the whole file (random words with jal and j instructions planted towards
# the hooked addresses), against a 4 MiB one to see the growth, and
# `override keys` (one read and CRC-32) on the large one as the floor; and
# the pnach porter's override module from a .pnach with a 1 MiB write and
# 10,000 words classified against a 50,000-function Ghidra map.
# Wall time and peak resident memory (/usr/bin/time), best of the runs.
# Usage: bash bench/console_override.sh [runs, 3]
# Needs: a built ./build/zolva-server and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zs=$PWD/build/zolva-server
mkdir -p "$work/skill/templates"
printf '@NOTES@\nnamespace @NAMESPACE@ {\n@FUNCTIONS@\nvoid applyOverride() {\n@APPLY_BODY@\n}\n}\n' \
  >"$work/skill/templates/override.cpp"
printf 'set(CONSOLE_MODS_LOADED 1)\n' >"$work/skill/templates/console_mods.cmake"
export ZOLVA_SKILL_DIR="$work/skill"

python3 - "$work" <<'PY'
import random, struct, sys
work = sys.argv[1]
rnd = random.Random(7)
def elf(path, mib):
    size = mib << 20
    words = [rnd.getrandbits(32) & 0x03FFFFFF for _ in range(size // 4 - 64)]
    for i in range(0, len(words), 997):  # calls into the hooked area
        words[i] = (3 if i % 2 else 2) << 26 | ((0x00100000 + 4 * (i % 100) * 64) >> 2)
    body = struct.pack('<%dI' % len(words), *words)
    ehdr = b'\x7fELF' + bytes([1, 1, 1, 0]) + b'\0' * 8
    ehdr += struct.pack('<HHIIIIIHHHHHH', 2, 8, 1, 0x00100000, 52, 0, 0, 52, 32, 1, 40, 0, 0)
    off = 256
    ph = struct.pack('<8I', 1, off, 0x00100000, 0x00100000, len(body), len(body), 5, 16)
    with open(path, 'wb') as f:
        f.write((ehdr + ph).ljust(off, b'\0') + body)
elf(work + '/big.elf', 32)
elf(work + '/small.elf', 4)
# A Ghidra map of 50,000 functions over the big file (it has no sections, so
# the map tells code from data), and a .pnach with one 1 MiB write into code
# and 10,000 word writes.
with open(work + '/map.csv', 'w') as f:
    f.write('Name,Start,End,Size\n')
    for i in range(50000):
        f.write('f%d,0x%08X,0x%08X,0x280\n' % (i, 0x00100000 + i * 0x280, 0x00100000 + (i + 1) * 0x280))
with open(work + '/big.pnach', 'w') as f:
    f.write('[big]\npatch=0,EE,00200000,bytes,' + '00' * (1 << 20) + '\n')
    for i in range(10000):
        f.write('patch=0,EE,%08X,word,%08X\n' % (0x00600000 + 4 * i, i))
PY

hooks=()
for i in $(seq 0 99); do hooks+=(--bind "$(printf '0x%08X' $((0x00100000 + i * 256)))=ret0"); done

measure() {  # label, then the command; prints seconds and peak KiB
  local label=$1
  shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/console"
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>"$work/err" || [ $? = 1 ] || { cat "$work/err"; exit 1; }
    read -r s k < <(tail -n 1 "$work/t")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_k=$k; fi
  done
  printf '%-34s %8.2f s  %8d KiB peak\n' "$label" "$best_s" "$best_k"
}

cd "$work"
echo "override new with 100 hooks, best of $runs:"
measure "new, 4 MiB ELF" "$zs" tool vovadev-oda/override new --name bench --elf small.elf "${hooks[@]}"
measure "new, 32 MiB ELF" "$zs" tool vovadev-oda/override new --name bench --elf big.elf "${hooks[@]}"
measure "keys, 32 MiB ELF (read + CRC-32)" "$zs" tool vovadev-oda/override keys big.elf
echo "pnach override with a 50,000-function map, a 1 MiB write and 10,000 words, best of $runs:"
measure "pnach override, 32 MiB ELF" "$zs" tool vovadev-oda/pnach override big.pnach --elf big.elf --map map.csv
