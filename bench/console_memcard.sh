#!/usr/bin/env bash
# The memory-card tool's backup of an mc0 folder of 10,000 small files
# (100 saves of 100 files of 200 bytes to 4 KiB) against `zip -r` of the same
# folder; `unzip -t` checks the backup.
# Usage: bash bench/console_memcard.sh [runs, 3]
# Needs: a built ./build/zolva-server, zip and unzip. Data goes to /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
work=$(mktemp -d /tmp/console_memcard.XXXXXX)
trap 'rm -rf "$work"' EXIT
zs=$PWD/build/zolva-server

python3 - "$work" <<'PY'
import os, random, sys
w = sys.argv[1]
rnd = random.Random(3)
for s in range(100):
    d = os.path.join(w, "game", "mc0", "BASLUS-2%04dSAVE" % s)
    os.makedirs(d)
    for i in range(100):
        n = rnd.randrange(200, 4096)
        # Save data: a few patterns and some noise, as games write them.
        body = bytes((j * (i + 1)) & 0xFF if j % 7 else rnd.randrange(256) for j in range(n))
        with open(os.path.join(d, "file%03d.bin" % i), "wb") as f:
            f.write(body)
PY

measure() {  # label, then the command; prints the best seconds and its peak KiB
  local label=$1
  shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/bk" "$work/zip.zip"
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
    read -r s k < <(tail -n 1 "$work/t")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_k=$k; fi
  done
  printf '%-40s %8.2f s  %8d KiB peak\n' "$label" "$best_s" "$best_k"
}

cd "$work"
echo "backup of 10,000 files ($(du -sh game/mc0 | cut -f1)), best of $runs:"
measure "memcard backup" "$zs" tool console-saves/memcard backup game/mc0 --to bk --keep 0
rm -rf bk
"$zs" tool console-saves/memcard backup game/mc0 --to bk --keep 0 >/dev/null
unzip -tq bk/*.zip
ls -l bk/*.zip | awk '{print "  backup zip: " $5 " bytes"}'
measure "zip -r (default level)" zip -qr zip.zip game/mc0
rm -f zip.zip
zip -qr zip.zip game/mc0
ls -l zip.zip | awk '{print "  zip -r: " $5 " bytes"}'
