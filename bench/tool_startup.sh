#!/usr/bin/env bash
# Start-up of a tool run against an empty static C++ program (same compiler,
# `g++ -static`) and Debian's /usr/bin/python3 running `-c pass` (PYTHON names
# another interpreter), with hyperfine. Two tool runs: `zolva-server tool --list`
# (start, registry, listing, exit) and a small tool's --help (TOOL names
# another), both interleaved with the two peers in every round. Prints each
# command's median and minimum wall time, the ratios, the load average, and the
# steadier figures: page faults per run (getrusage) and instructions per run
# (valgrind's callgrind, when valgrind is installed).
# Usage: bash bench/tool_startup.sh [runs=1000] [rounds=3]
# Needs: a built ./build/zolva-server and hyperfine (scripts/setup.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-1000}"
rounds="${2:-3}"
bin=./build/zolva-server
tool="${TOOL:-master-virality/title}"
python="${PYTHON:-/usr/bin/python3}"
command -v hyperfine >/dev/null || { echo "hyperfine is missing: run scripts/setup.sh" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo 'int main() { return 0; }' > "$work/empty.cpp"
"${CXX:-g++}" -O2 -static "$work/empty.cpp" -o "$work/empty_static"

list="$bin tool --list"
small="$bin tool $tool --help"
$small >/dev/null || { echo "'$small' failed: name another tool with TOOL=" >&2; exit 2; }

for round in $(seq "$rounds"); do
  hyperfine -N --warmup 50 --runs "$runs" --export-json "$work/r.json" \
    "$list" "$small" "$work/empty_static" "$python -c pass" >/dev/null 2>&1
  python3 - "$work/r.json" "$round" <<'EOF'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
med = [r["median"] * 1e3 for r in res]
low = [r["min"] * 1e3 for r in res]
with open("/proc/loadavg") as f:
    load = f.read().split()[0]
lst, small, empty, py = med
print(f"round {sys.argv[2]} (load {load}): median wall: tool --list {lst:.3f} ms, small tool {small:.3f} ms,"
      f" empty static C++ {empty:.3f} ms, python3 -c pass {py:.2f} ms")
print(f"  python3 / tool: {py / lst:.1f}x (--list), {py / small:.1f}x (small tool);"
      f" tool / empty static: {lst / empty:.2f}x, {small / empty:.2f}x")
print(f"  minimum wall: {low[0]:.3f} / {low[1]:.3f} / {low[2]:.3f} / {low[3]:.2f} ms;"
      f" tool / empty static: {low[0] / low[2]:.2f}x, {low[1] / low[2]:.2f}x")
EOF
done

# Page faults per run, from the kernel's own count for each child.
python3 - "$work/empty_static" "$bin" "$tool" "$python" <<'EOF'
import os, sys
empty, binary, tool, python = sys.argv[1:]
def faults(argv, n=200):
    # posix_spawn starts the child without copying this process's pages, so
    # the count is the run's own.
    quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
             (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    total = 0
    for _ in range(n):
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=quiet)
        _, _, ru = os.wait4(pid, 0)
        total += ru.ru_minflt + ru.ru_majflt
    return total / n
for name, argv in [("tool --list", [binary, "tool", "--list"]), ("small tool", [binary, "tool", tool, "--help"]),
                   ("empty static C++", [empty]), ("python3 -c pass", [python, "-c", "pass"])]:
    print(f"page faults per run: {name}: {faults(argv):.0f}")
EOF

if command -v valgrind >/dev/null; then
  for cmd in "$list" "$small" "$work/empty_static"; do
    n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $cmd 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    echo "instructions per run: $cmd: $n"
  done
fi
