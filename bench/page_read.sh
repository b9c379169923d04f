#!/usr/bin/env bash
# Page reading of a 2 MB HTML page to text against `w3m -dump`: installs w3m
# when it is missing (only this benchmark's peer), builds page_read_bench and
# runs it.   bash bench/page_read.sh [runs=5]
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg-query -W -f='${Status}' w3m 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends w3m; }
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLVA_BENCH=ON -DZOLVA_TESTS=OFF >/dev/null
cmake --build build-bench --target page_read_bench >/dev/null
w3m -version | head -1
exec ./build-bench/bench/page_read_bench "${1:-5}"
