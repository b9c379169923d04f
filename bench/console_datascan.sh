#!/usr/bin/env bash
# The data-file scanner and the game-data guard on large inputs.
# 1. `datascan scan` of a folder of 10,000 small files and one 4 GiB file,
#    plain and with --embedded (a full pass over every byte), against `cat`
#    of the same files to /dev/null.
# 2. `datascan unpack` and `repack` of a 2 GiB AFS archive (5,000 small
#    entries and one 1 GiB entry) against `sha256sum` of the archive.
# 3. `datascan strings --encoding all` of a 1 GiB file against binutils
#    `strings -a` plus `strings -a -el` of it.
# 4. `targets guard` over 10,000 and 100,000 small files (linear?).
# Wall time and peak resident memory (/usr/bin/time), best of the runs; the
# inputs sit in the page cache after the first run, for every program alike.
# Usage: bash bench/console_datascan.sh [runs, 3]
# Needs: binutils, ~12 GiB free under $TMPDIR, a built ./build/zolva-server.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zs=$(pwd)/build/zolva-server
ds="$zs tool console-levels/datascan"

measure() {  # label, then the command; prints seconds and peak KiB
  local label=$1
  shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" "$work/re.afs"
    sync
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || [ $? -le 1 ] || { cat "$work/err"; exit 1; }
    read -r s k <"$work/t"
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_k=$k; fi
  done
  printf '%-40s %8.2f s  %8d KiB peak\n' "$label" "$best_s" "$best_k"
}

python3 - "$work" <<'PY'
import os, struct, sys
w = sys.argv[1]
os.makedirs(f"{w}/tree", exist_ok=True)
for i in range(10000):
    d = f"{w}/tree/d{i // 100:03d}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i:05d}.bin", "wb") as f:
        f.write(os.urandom(2048) + b"VAGp" + bytes(2044))
chunk = os.urandom(1 << 20)
with open(f"{w}/tree/big.dat", "wb") as f:
    for i in range(4096):
        f.write(chunk[i % 7:] + chunk[:i % 7])
# AFS: 5,000 entries of 16..200 KiB and one 1 GiB entry, 2048-aligned.
n = 5001
sizes = [16384 + (i * 7919) % 400000 for i in range(5000)] + [1 << 30]
hdr_len = (8 + 8 * n + 8 + 2047) // 2048 * 2048
offs, pos = [], hdr_len
for s in sizes:
    offs.append(pos)
    pos += (s + 2047) // 2048 * 2048
with open(f"{w}/big.afs", "wb") as f:
    f.write(b"AFS\0" + struct.pack("<I", n) + b"".join(struct.pack("<II", o, s) for o, s in zip(offs, sizes)))
    f.write(bytes(hdr_len - 8 - 8 * n))
    for o, s in zip(offs, sizes):
        f.seek(o)
        left = s
        while left:
            k = min(left, len(chunk))
            f.write(chunk[:k])
            left -= k
    f.truncate(pos)
with open(f"{w}/text.bin", "wb") as f:
    words = b"".join(b"level%05d.dat\0" % i + "テクスチャ".encode("cp932") + b"\0" + "NAME".encode("utf-16-le") + b"\0\0"
                     for i in range(1000))
    for i in range(1024):
        f.write(chunk[: (1 << 20) - len(words)] + words)
for n in (10000, 100000):
    for i in range(n):
        d = f"{w}/g{n}/s{i // 1000:03d}"
        os.makedirs(d, exist_ok=True)
        with open(f"{d}/src{i:06d}.txt", "w") as f:
            f.write("// plain source\n")
PY
du -sh "$work/tree" "$work/big.afs" "$work/text.bin" | sed "s#$work/##"

echo "scan (10,000 files + 4 GiB), best of $runs:"
measure "datascan scan" $ds scan "$work/tree"
measure "datascan scan --embedded" $ds scan "$work/tree" --embedded
measure "cat all files > /dev/null" sh -c "find '$work/tree' -type f -print0 | xargs -0 cat > /dev/null"

echo "unpack and repack (2 GiB AFS), best of $runs:"
measure "datascan unpack" $ds unpack "$work/big.afs" --out "$work/out"
$ds unpack "$work/big.afs" --out "$work/keep" >/dev/null
measure "datascan repack" $ds repack "$work/keep" --out "$work/re.afs"
cmp "$work/big.afs" "$work/re.afs" && echo "  repacked archive is byte-identical"
measure "sha256sum" sha256sum "$work/big.afs"

echo "strings --encoding all (1 GiB), best of $runs:"
measure "datascan strings --encoding all" $ds strings "$work/text.bin" --encoding all
measure "strings -a" strings -a "$work/text.bin"
measure "strings -a -el" strings -a -el "$work/text.bin"

echo "guard, best of $runs:"
measure "targets guard (10,000 files)" $zs tool vizader-izerurad/targets guard "$work/g10000"
measure "targets guard (100,000 files)" $zs tool vizader-izerurad/targets guard "$work/g100000"
