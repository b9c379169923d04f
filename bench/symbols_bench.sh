#!/usr/bin/env bash
# The symbol index against universal-ctags over a generated project: installs
# universal-ctags when it is missing (it is only this benchmark's peer, not a
# build or test dependency), builds symbols_bench and runs it.
#   bash bench/symbols_bench.sh [files=5000] [runs=5]
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg-query -W -f='${Status}' universal-ctags 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends universal-ctags; }
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLVA_BENCH=ON -DZOLVA_TESTS=OFF >/dev/null
cmake --build build-bench --target symbols_bench >/dev/null
ctags --version | head -1
exec ./build-bench/bench/symbols_bench "${1:-5000}" "${2:-5}"
