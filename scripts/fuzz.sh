#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/CMakeLists.txt with clang, libFuzzer, ASan
# and UBSan into build-fuzz (a debug build optimised a little: -O1 -g) and
# runs one or all of them (not part of CI; their seeds and findings are
# replayed by the tests, fuzz_replay_tests).
#   bash scripts/fuzz.sh                 # every target at once, 180 s each
#   bash scripts/fuzz.sh all 600         # every target at once, 600 s each
#   bash scripts/fuzz.sh regex 60        # one target, 60 s
#   bash scripts/fuzz.sh url,xml 60      # the targets named, at once
#   bash scripts/fuzz.sh build           # build only
# Each run works on build-fuzz/corpus-<name> (seeded from fuzz/seeds/<name>
# and fuzz/findings/<name>, read at the start of every run),
# writes crash inputs to build-fuzz/artifacts-<name>/ and its whole log to
# build-fuzz/logs/<name>.log, and ends with libFuzzer's last figures (runs,
# cov:, ft:, corpus) and its closing statistics. The exit code is 0 when no
# run found anything.
# ZOLVA_FUZZ_JOBS: build parallelism (default: every core).
# ZOLVA_FUZZ_PARALLEL: how many targets run at once (default: every core;
# 1 runs them one after the other, each printing its figures as it ends).
# ZOLVA_FUZZ_ARGS: more libFuzzer arguments (e.g. "-max_len=65536").
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
only="${1:-all}"
secs="${2:-180}"
jobs="${ZOLVA_FUZZ_JOBS:-$(nproc)}"
parallel="${ZOLVA_FUZZ_PARALLEL:-$(nproc)}"
extra=(${ZOLVA_FUZZ_ARGS:-})

need=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" || exit 1
fi

out=build-fuzz
# The sanitizer and coverage flags themselves come from -DZOLVA_FUZZ=ON.
mkdir -p "$out"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DZOLVA_TESTS=OFF -DZOLVA_FUZZ=ON >"$out/configure.log" 2>&1 || {
  cat "$out/configure.log"
  exit 1
}

# The targets registered, in their order.
mapfile -t targets < <(sed -n 's/^zolva_fuzz_target(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
if [ "$only" = all ] || [ "$only" = build ]; then
  chosen=("${targets[@]}")
else
  IFS=, read -r -a chosen <<<"$only"
  for t in "${chosen[@]}"; do
    if [[ " ${targets[*]} " != *" $t "* ]]; then
      echo "fuzz.sh: no target '$t' in fuzz/CMakeLists.txt (targets: ${targets[*]})" >&2
      exit 2
    fi
  done
fi
build_targets=()
for t in "${chosen[@]}"; do build_targets+=("fuzz_$t"); done
# The compilers' output goes to a log; on failure its end is shown.
if ! cmake --build "$out" --parallel "$jobs" --target "${build_targets[@]}" >"$out/build.log" 2>&1; then
  grep -E 'error|FAILED' "$out/build.log" | head -40
  echo "== build failed (log $out/build.log)"
  exit 1
fi
echo "== built ${#chosen[@]} target(s) in $out/fuzz/ (log $out/build.log)"
[ "$only" = build ] && exit 0

mkdir -p "$out/logs"

# Runs one target for secs seconds; its output goes to its log.
run_one() {  # name
  local name=$1
  local corpus="$out/corpus-$name" artifacts="$out/artifacts-$name" log="$out/logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$out/tmp-$name"
  # The seeds and findings are read at the start of every run, as they are
  # now; what the run adds goes to the first folder, the corpus.
  local dirs=("$root/$corpus")
  local d
  for d in seeds findings; do
    [ -d "fuzz/$d/$name" ] && dirs+=("$root/fuzz/$d/$name")
  done
  # A target's own input length and time limit come from its line in
  # fuzz/CMakeLists.txt (MAX_LEN, TIMEOUT); the time limit is 20 s otherwise.
  local line own=() timeout=20
  line=$(grep -E "^zolva_fuzz_target\($name[ )]" fuzz/CMakeLists.txt)
  [[ $line =~ MAX_LEN\ ([0-9]+) ]] && own+=("-max_len=${BASH_REMATCH[1]}")
  [[ $line =~ TIMEOUT\ ([0-9]+) ]] && timeout=${BASH_REMATCH[1]}
  # Crash inputs go to their folder, named by libFuzzer (crash-, leak-,
  # timeout-, oom- and a hash); a target's temporary files stay in the
  # build folder.
  (cd "$out" && TMPDIR="$root/$out/tmp-$name" exec "./fuzz/$name" -max_total_time="$secs" -rss_limit_mb=4096 \
    -timeout="$timeout" "${own[@]}" -print_final_stats=1 -artifact_prefix="$root/$artifacts/" "${extra[@]}" \
    "${dirs[@]}") >"$log" 2>&1
}

# The last status line of a run (runs, cov:, ft:, corpus, exec/s) and its
# closing statistics; for a finding, the target's reason and the sanitizer's
# summary.
summary() {  # name, exit code
  local name=$1 rc=$2
  local log="$out/logs/$name.log" last runs
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$rc" -eq 0 ]; then
    echo "== $name: ok, $secs s, runs ${runs:-?}"
  else
    echo "== $name: FINDING (exit $rc), runs ${runs:-?}; log $log; inputs:"
    find "$out/artifacts-$name" -type f -newer "$out/logs/.start" | sed 's/^/   /'
    # The lines before the first report (a target's own reason) and the
    # report's first and summary lines.
    awk '/^==[0-9]+==/ && !seen { seen = 1; for (i = n - 3; i < n; i++) if (i >= 0) print buf[i % 4]; print; next }
         !seen { buf[n % 4] = $0; n++ }
         seen && /^SUMMARY|Test unit written|^artifact_prefix/ { print }' "$log" | head -12 | sed 's/^/   /'
  fi
  [ -n "$last" ] && echo "   last: $last"
  grep -E '^stat::' "$log" | sed 's/^/   /'
}

touch "$out/logs/.start"
status=0
[ "$parallel" -ge 1 ] 2>/dev/null || parallel=1
if [ "$parallel" -gt 1 ] && [ "${#chosen[@]}" -gt 1 ]; then
  echo "== running ${#chosen[@]} targets, at most $parallel at once, $secs s each; logs in $out/logs/"
  for t in "${chosen[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
    rm -f "$out/logs/$t.rc"
    (run_one "$t"; echo $? >"$out/logs/$t.rc") &
  done
  wait
  for t in "${chosen[@]}"; do
    rc=$(cat "$out/logs/$t.rc" 2>/dev/null || echo 1)
    summary "$t" "$rc"
    [ "$rc" -eq 0 ] || status=1
  done
else
  for t in "${chosen[@]}"; do
    echo "== $t: $secs s (log $out/logs/$t.log)"
    run_one "$t"
    rc=$?
    summary "$t" "$rc"
    [ "$rc" -eq 0 ] || status=1
  done
fi
exit $status
