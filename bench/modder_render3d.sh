#!/usr/bin/env bash
# qv render3d of a generated 100,000-triangle GLB (a grid of boxes on the
# ground) with soft sun shadows and the shadow-only pass: 16 headings x 2
# frames at 128x128 with 7x7 samples per pixel, on 16 worker threads against
# one (QV_RENDER_THREADS). Best of N wall-clock runs with peak memory. Usage:
# bench/modder_render3d.sh [build dir] [runs]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-3}
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
Z="$ROOT/$BUILD/zolva-server"
W=$(mktemp -d /tmp/modder-render3d-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT
python3 "$ROOT/tests/tools/modder/models/gen.py" big "$W" 100000
run() {  # threads: prints "seconds maxrss_kb cpu_seconds" of the best run
  local times=()
  for i in $(seq "$RUNS"); do
    rm -rf "$W/out"
    QV_RENDER_THREADS=$1 /usr/bin/time -f "%e %M %U" -o "$W/t" "$Z" tool qv render3d "$W/big.glb" "$W/out" \
      --canvas 128 --anims idle:2:walk --shadows >/dev/null
    times+=("$(cat "$W/t")")
  done
  printf '%s\n' "${times[@]}" | sort -n | head -1
}
one=$(run 1)
sixteen=$(run 16)
echo "1 thread:   $one (wall seconds, peak KiB, user CPU seconds)"
echo "16 threads: $sixteen (wall seconds, peak KiB, user CPU seconds)"
python3 -c "import sys; a=float(sys.argv[1]); b=float(sys.argv[2]); print('speed-up %.2fx' % (a / b))" \
  "${one%% *}" "${sixteen%% *}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
