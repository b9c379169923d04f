#!/usr/bin/env bash
# Start-up of one tool run (`zolva-server tool --list`) against an empty C++ program (same
# compiler, libstdc++ linked dynamically and loaded) and Debian's /usr/bin/python3 running
# `-c pass` (PYTHON names another interpreter), with hyperfine. Prints each command's median and
# the two ratios.
# Usage: bash bench/tool_startup.sh [runs=1000] [rounds=3]
# Needs: a built ./build/zolva-server; installs hyperfine (Debian) when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-1000}"
rounds="${2:-3}"
dpkg-query -W -f='${Status}' hyperfine 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends hyperfine; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo 'int main() { return 0; }' > "$work/empty.cpp"
# --no-as-needed keeps libstdc++ loaded although the program calls nothing of it.
"${CXX:-g++}" -O2 "$work/empty.cpp" -o "$work/empty_cxx" -Wl,--no-as-needed -lstdc++
python="${PYTHON:-/usr/bin/python3}"

for round in $(seq "$rounds"); do
  hyperfine -N --warmup 50 --runs "$runs" --export-json "$work/r.json" \
    './build/zolva-server tool --list' "$work/empty_cxx" "$python -c pass" >/dev/null
  python3 - "$work/r.json" "$round" <<'EOF'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
tool, empty, py = (r["median"] * 1e3 for r in res)
# CPU time (user + system, mean) moves less with the machine's load than wall time does.
cpu = [(r["user"] + r["system"]) * 1e3 for r in res]
with open("/proc/loadavg") as f:
    load = f.read().split()[0]
print(f"round {sys.argv[2]} (load {load}): median wall: tool --list {tool:.2f} ms, empty C++ {empty:.2f} ms,"
      f" python3 -c pass {py:.2f} ms | python/tool {py / tool:.1f}x, tool/empty {tool / empty:.2f}x"
      f" | CPU: {cpu[0]:.2f} / {cpu[1]:.2f} / {cpu[2]:.2f} ms")
EOF
done
