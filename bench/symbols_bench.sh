#!/usr/bin/env bash
# The symbol index against ripgrep and universal-ctags over a generated
# project: installs them when they are missing (they are only this benchmark's
# peers, not build or test dependencies), builds symbols_bench and runs it.
#   bash bench/symbols_bench.sh [files=20000] [runs=5]
set -euo pipefail
cd "$(dirname "$0")/.."
for peer in universal-ctags ripgrep; do
  dpkg-query -W -f='${Status}' "$peer" 2>/dev/null | grep -q "install ok installed" ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "$peer"; }
done
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLVA_BENCH=ON -DZOLVA_TESTS=OFF >/dev/null
cmake --build build-bench --target symbols_bench >/dev/null
ctags --version | head -1
rg --version | head -1
exec ./build-bench/bench/symbols_bench "${1:-20000}" "${2:-5}"
