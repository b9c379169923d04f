#!/usr/bin/env bash
# Builds every fuzz/<name>_fuzz.cpp with clang, libFuzzer, ASan and UBSan against
# the runtime sources, and runs each for a while (not part of CI).
#   bash scripts/fuzz.sh            # every target, 180 s each
#   bash scripts/fuzz.sh regex 60   # one target, 60 s
set -euo pipefail
cd "$(dirname "$0")/.."
only="${1:-}"
secs="${2:-180}"

need=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

out=build-fuzz
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" _fuzz.cpp)
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  echo "== $name"
  clang++-14 "${flags[@]}" "$src" runtime/*.cpp -o "$out/$name" -lcrypto -lpthread
  corpus="$out/corpus-$name"
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  "$out/$name" -max_total_time="$secs" -rss_limit_mb=4096 -timeout=20 "$corpus"
done
