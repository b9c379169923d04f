#!/usr/bin/env bash
# Reading the front matter of a generated 5 MB knowledge-base note set: the
# qv YAML reader (through `qv kb index`, which lists and parses every note
# and writes the index) against python3's yaml (PyYAML, Debian, with its C
# loader when present) reading the same front-matter blocks.
# Usage: bench/modder_yaml.sh [build dir] [runs]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-5}
Z="$(cd "$(dirname "$0")/.." && pwd)/$BUILD/zolva-server"
python3 -c 'import yaml' 2>/dev/null || sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends python3-yaml
command -v hyperfine >/dev/null || sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends hyperfine
W=$(mktemp -d /tmp/modder-yaml-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT
python3 - "$W/knowledge" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(3)
os.makedirs(root, exist_ok=True)
open(os.path.join(root, "TEMPLATE.md"), "w").write("---\nkind: game\n---\n# t\n")
total, i = 0, 0
while total < 5 * 1024 * 1024:
    d = os.path.join(root, "games", "g%03d" % (i % 300))
    os.makedirs(d, exist_ok=True)
    tags = ", ".join("tag%d" % rnd.randint(0, 999) for _ in range(rnd.randint(2, 12)))
    tools = "\n".join("- tool %d (v%d.%d)" % (rnd.randint(0, 99), rnd.randint(0, 9), rnd.randint(0, 9)) for _ in range(rnd.randint(1, 8)))
    fm = ("---\nkind: game\ntitle: 'Note %d: a mod of game %d'\ngame: Game %d\nengine: unreal\nroute: loader-api\n"
          "status: working\ndate: 2025-%02d-%02d\nagents: [\"Agent %d (model)\"]\ntags: [%s]\ntools:\n%s\n"
          "links:\n  - https://example.com/x/%d\nnotes: |\n  %s\nsummary: >\n  %s\n---\n" % (
              i, i % 300, i % 300, 1 + i % 12, 1 + i % 28, i, tags, tools, i,
              "\n  ".join("line %d of a literal block" % k for k in range(rnd.randint(3, 30))),
              " ".join("folded words %d" % k for k in range(rnd.randint(10, 60)))))
    body = "# Note %d\n\n## Setup\nx\n## Route\ny\n## Verification\nz\n## Gotchas\n1. a\n" % i
    open(os.path.join(d, "note%05d.md" % i), "w").write(fm + body)
    total += len(fm)
    i += 1
print("%d notes, %d bytes of front matter" % (i, total))
PY
cat > "$W/py_yaml.py" <<'PY'
import os, re, sys, yaml
Loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
rx = re.compile(r"^---\s*\n(.*?)\n---\s*\n?(.*)$", re.S)
n = 0
for dirpath, _, names in os.walk(sys.argv[1]):
    for name in names:
        if name.endswith(".md"):
            m = rx.match(open(os.path.join(dirpath, name), encoding="utf-8").read())
            if m:
                yaml.load(m.group(1), Loader=Loader)
                n += 1
print(n)
PY
echo "python yaml loader: $(python3 -c 'import yaml; print("CSafeLoader" if hasattr(yaml, "CSafeLoader") else "SafeLoader")')"
hyperfine --runs "$RUNS" --warmup 1 \
  -n "qv kb index (parse every note, write the index)" "$Z tool qv kb index --root $W/knowledge" \
  -n "python3 yaml (parse every note's front matter)" "python3 $W/py_yaml.py $W/knowledge"
/usr/bin/time -f "qv kb index peak RSS %M KB" "$Z" tool qv kb index --root "$W/knowledge" >/dev/null
