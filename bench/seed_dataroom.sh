#!/usr/bin/env bash
# revu-ruzododo/dataroom check --json and index on a room of 10^4 files,
# sub-folders six levels deep, some names dated, against the same room
# generator at 10^3 files. Both should grow linearly (about 10x).
# Usage: bash bench/seed_dataroom.sh [runs=5]
# Needs: a built ./build/zolva-server; installs hyperfine (Debian) when it is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs="${1:-5}"
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
folders = ["01 Company", "02 Pitch deck", "03 Financials", "04 Market", "05 Product", "06 Team", "07 Legal",
           "08 Cap table", "09 Customers"]
words = ["deck", "model", "plan", "bank statement", "market", "demo", "bio", "contract", "cap table", "notes",
         "review", "misc", "summary", "roadmap", "password"]
for n in (1000, 10000):
    rnd = random.Random(5)
    room = os.path.join(work, str(n), "seed", "dataroom")
    for i in range(n):
        depth = rnd.randint(0, 5)
        sub = "/".join("d%d" % rnd.randint(0, 3) for _ in range(depth))
        name = "%s %d%s.pdf" % (rnd.choice(words), i, " 2026-0%d-1%d" % (rnd.randint(1, 9), rnd.randint(0, 9))
                                if i % 3 == 0 else "")
        d = os.path.join(room, rnd.choice(folders), sub)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name), "w") as f:
            f.write("x")
PY
for n in 1000 10000; do
  cd "$work/$n"
  echo "files $n:"
  hyperfine -N -i --warmup 1 --runs "$runs" --style basic \
    "$bin tool revu-ruzododo/dataroom check --json --today 2026-10-26" \
    "$bin tool revu-ruzododo/dataroom index --today 2026-10-26" 2>&1 | grep -E "Time" | sed 's/^/  /'
done
