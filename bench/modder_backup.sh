#!/usr/bin/env bash
# qv backup create of a generated 2 GB folder (one 1 GiB file among 20,000
# small ones) against `zip -r -q` of the same folder: wall time and peak
# memory of each, best of N runs. Usage: bench/modder_backup.sh [build dir] [runs]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-3}
Z="$(cd "$(dirname "$0")/.." && pwd)/$BUILD/zolva-server"
command -v zip >/dev/null || sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends zip
W=$(mktemp -d /tmp/modder-backup-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/saves"
python3 - "$W/saves" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
words = [b"player", b"world", b"chest", b"item", b"boss", b"npc", b"tile", b"0", b"1", b"42", b"\n"]
# 1 GiB: alternating text-like and incompressible stretches, as save data is.
with open(os.path.join(root, "world.wld"), "wb") as f:
    block_text = b" ".join(rnd.choice(words) for _ in range(200000))[:1 << 20]
    for i in range(1024):
        f.write(block_text if i % 2 else os.urandom(1 << 20))
# 20,000 small files, about 1 GiB together.
for i in range(20000):
    d = os.path.join(root, "players", "p%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    n = rnd.randint(20000, 80000)
    data = (b" ".join(rnd.choice(words) for _ in range(n // 5)))[:n // 2] + os.urandom(n // 2)
    with open(os.path.join(d, "save%05d.plr" % i), "wb") as f:
        f.write(data)
PY
du -sh "$W/saves"
sync
best() { sort -n | head -1; }
run() {  # label, command...: prints "seconds maxrss_kb" of the best run
  local label=$1; shift
  local times=() rss=()
  for i in $(seq "$RUNS"); do
    rm -rf "$W/out.zip" "$W/qvhome"
    /usr/bin/time -f "%e %M" -o "$W/t" "$@" >/dev/null
    read -r t m <"$W/t"; times+=("$t"); rss+=("$m")
  done
  printf '%s: best %ss (runs: %s), peak RSS %s KB (max over runs)\n' "$label" \
    "$(printf '%s\n' "${times[@]}" | best)" "${times[*]}" "$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)"
}
cd "$W"
run "qv backup create" env QV_HOME="$W/qvhome" "$Z" tool qv backup create saves --name bench
run "zip -r -q" zip -r -q out.zip saves
