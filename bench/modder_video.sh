#!/usr/bin/env bash
# qv video compile --preview of a 12-segment EDL (cards and clips with
# titles, hooks, a counter, transitions, watermark, sound effect and music)
# against the same ffmpeg commands run alone, one after the other: the
# compiler's own share of the wall time. A wrapper ffmpeg on PATH records
# each command it is given and runs the real one. Usage:
# bench/modder_video.sh [build dir] [runs]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-3}
Z="$(cd "$(dirname "$0")/.." && pwd)/$BUILD/zolva-server"
W=$(mktemp -d /tmp/modder-video-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT
cd "$W"
F="ffmpeg -hide_banner -loglevel error -y"
$F -f lavfi -i testsrc=size=1280x720:rate=30:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest clip.mp4
$F -f lavfi -i sine=frequency=220:duration=40 music.wav
$F -f lavfi -i sine=frequency=880:duration=0.3 fx.wav
$F -f lavfi -i color=white:size=200x80 -frames:v 1 logo.png
python3 - <<'PY'
import json
segs = []
for k in range(12):
    if k % 4 == 0:
        segs.append({"card": {"title": "Card %d" % k, "sub": "sub line"}, "dur": 2.0})
    else:
        segs.append({"clip": "clip.mp4", "in": k, "dur": 3.0, "title": "Clip %d" % k, "credit": "@bench",
                     "hook": "Hook" if k % 3 == 0 else None, "fill": ["blur", "crop", "pad"][k % 3]})
edl = {"size": [1920, 1080], "fps": 30, "counter": True, "segments": segs,
       "watermark": {"path": "logo.png"}, "music": {"path": "music.wav"}, "sfx": [{"path": "fx.wav", "at": 3}]}
json.dump(edl, open("edl.json", "w"))
PY
mkdir bin
cat > bin/ffmpeg <<SH
#!/bin/sh
printf '%s\0' "\$@" >> "$W/cmds"
printf '\n\0' >> "$W/cmds"
exec /usr/bin/ffmpeg "\$@"
SH
chmod +x bin/ffmpeg
best() { sort -n | head -1; }
qv_times=()
for i in $(seq "$RUNS"); do
  rm -f cmds
  s=$(date +%s.%N)
  PATH="$W/bin:/usr/bin:/bin" "$Z" tool qv video compile edl.json out.mp4 --preview --keep >/dev/null
  e=$(date +%s.%N)
  qv_times+=("$(echo "$e - $s" | bc)")
done
# Replay the recorded commands of the last run with the real ffmpeg.
python3 - "$W" "$RUNS" <<'PY' > replay.txt
import subprocess, sys, time
w, runs = sys.argv[1], int(sys.argv[2])
data = open(w + "/cmds", "rb").read().split(b"\n\0")
cmds = [[a.decode() for a in c.split(b"\0") if a] for c in data if c.strip(b"\0")]
best = None
for _ in range(runs):
    t = time.time()
    for c in cmds:
        subprocess.run(["/usr/bin/ffmpeg"] + c, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = time.time() - t
    best = d if best is None else min(best, d)
print(len(cmds), "%.2f" % best)
PY
read -r n alone < replay.txt
q=$(printf '%s\n' "${qv_times[@]}" | best)
echo "qv video compile --preview, 12 segments: ${q}s; the same $n ffmpeg commands alone: ${alone}s"
python3 -c "print('overhead: %.1f%%' % ((float('$q') / float('$alone') - 1) * 100))"
