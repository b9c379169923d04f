#!/usr/bin/env bash
# vexmora/search over a generated style table of 10^4 rows against the same
# table cut to 10^3 rows: a ranked search (index, rewrite, BM25, threshold)
# and a search that finds nothing and so scores every near vocabulary term
# for suggestions. Both should grow linearly with the table (about 10x).
# Usage: bash bench/design_search.sh [runs=10]
# Needs: a built ./build/zolva-server; installs hyperfine (Debian) when it is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs="${1:-10}"

python3 - "$work" <<'PY'
import csv, os, random, sys
work = sys.argv[1]
rnd = random.Random(11)
vocab = ["glass", "blur", "minimal", "grid", "bold", "neon", "retro", "soft", "flat", "dark", "light", "card",
         "layer", "depth", "shadow", "gradient", "serif", "mono", "playful", "calm", "dense", "airy", "sharp",
         "round"] + ["term%d" % i for i in range(3000)]
cols = ["Style ID", "Style Category", "Aliases", "Status", "Keywords", "Best For", "Type", "AI Prompt Keywords"]
for n in (1000, 10000):
    d = os.path.join(work, str(n), "data")
    os.makedirs(d)
    with open(os.path.join(d, "styles.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(cols)
        for i in range(n):
            words = lambda k: " ".join(rnd.choice(vocab) for _ in range(k))
            w.writerow(["style-%d" % i, "Style %d" % i, "", "active", words(12), words(8), "General", words(10)])
PY
q_hit="glass blur depth shadow card layer neon"
q_miss="glas blurr shadw"
for n in 1000 10000; do
  export ZOLVA_SKILL_DIR="$work/$n"
  echo "rows $n:"
  hyperfine -N --warmup 2 --runs "$runs" --style basic \
    "$bin tool vexmora/search '$q_hit' -d style -n 5" \
    "$bin tool vexmora/search '$q_miss' -d style" 2>&1 | grep -E "Time|±" | sed 's/^/  /'
done
