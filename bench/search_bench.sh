#!/usr/bin/env bash
# Text search against grep -rn and ripgrep over a generated project: installs
# ripgrep when it is missing (it is only this benchmark's peer, not a build or
# test dependency), builds search_bench and runs it.
#   bash bench/search_bench.sh [files=20000] [runs=7]
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg-query -W -f='${Status}' ripgrep 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends ripgrep; }
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLVA_BENCH=ON -DZOLVA_TESTS=OFF >/dev/null
cmake --build build-bench --target search_bench >/dev/null
rg --version | head -1
exec ./build-bench/bench/search_bench "${1:-20000}" "${2:-7}"
