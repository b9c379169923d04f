#!/usr/bin/env bash
# veve-rizuv/coach drill --n 50 --seed on a generated bank of 5,000 questions
# in 20 categories against the same generator at 500 questions. Target:
# linear in the bank's size (about 10x).
# Usage: bash bench/seed_coach.sh [runs=10]
# Needs: a built ./build/zolva-server; installs hyperfine (Debian) when it is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs="${1:-10}"
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
for n in (500, 5000):
    cats = ["cat%d" % i for i in range(20)]
    qs = []
    for i in range(n):
        tmpl = "Why is {startup} question %d worth {customers}?" % i if i % 3 else "Plain question %d?" % i
        qs.append({"id": "q%d" % i, "category": cats[i % 20], "q": tmpl, "tests": "t", "strong": "s", "hint": "h {customers}"})
    d = os.path.join(work, str(n))
    os.makedirs(os.path.join(d, "seed"))
    json.dump({"categories": cats, "questions": qs}, open(os.path.join(d, "questions.json"), "w"))
PY
for n in 500 5000; do
  cd "$work/$n"
  echo "questions $n:"
  hyperfine -N --warmup 2 --runs "$runs" --style basic \
    "$bin tool veve-rizuv/coach drill --n 50 --seed 7 --bank $work/$n/questions.json --json" 2>&1 |
    grep -E "Time" | sed 's/^/  /'
done
