#!/usr/bin/env bash
# Script-timing tools at scale: spoken-word counting over 1 MB of script text
# (master-virality/speech on a plain-text transcript) and chapter drafts over
# a 4,000-cue SubRip transcript (yt-chapters/chapters), and the dead-air cut list
# over 100,000 cues (yt-edit/deadair), each against a tenth of
# its input to show the growth is linear. Best of N wall-clock runs.
#   bench/timing.sh [zolva-server] [runs]
set -euo pipefail
BIN=${1:-build/zolva-server}
RUNS=${2:-5}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

python3 - "$TMP" <<'PY'
import random, sys
out = sys.argv[1]
rng = random.Random(7)
words = ("the a we build ship test video hook script pace chapter garden cooking pasta music level design "
         "launch trailer budget audience retention cliff slide story first second").split()
tokens = ["$4,200", "1990s", "2024", "9-5", "24/7", "10:30", "#1", "&", "e.g.", "state-of-the-art",
          "example.com", "3.14", "50%", "10x", "21st", "100km", "(5),", "U.S.", "$1.5bn", "don't", "\u2014"]

def text(size):
    parts, n = [], 0
    while n < size:
        w = rng.choice(tokens) if rng.random() < 0.15 else rng.choice(words)
        parts.append(w)
        n += len(w.encode()) + 1
    return " ".join(parts)

for name, size in (("words_1m.txt", 1_000_000), ("words_100k.txt", 100_000)):
    with open(f"{out}/{name}", "w", encoding="utf-8") as f:
        f.write(text(size))
# The slow road only: every token a number, a symbol, a joined word or a domain.
parts, n = [], 0
while n < 1_000_000:
    parts.append(rng.choice(tokens[:-2]))
    n += len(parts[-1].encode()) + 1
with open(f"{out}/numbers_1m.txt", "w", encoding="utf-8") as f:
    f.write(" ".join(parts))

def srt(n):
    lines, t = [], 0.0
    topics = [words[i:i + 5] for i in range(0, len(words) - 5, 3)]
    for i in range(n):
        topic = topics[(i // 40) % len(topics)]
        say = " ".join(rng.choice(topic) + rng.choice(["", "s", "ing"]) for _ in range(8))
        start, end = t, t + 2.5
        t = end + (3.0 if i % 40 == 39 else 0.3)
        stamp = lambda x: "%02d:%02d:%02d,%03d" % (x // 3600, x % 3600 // 60, x % 60, round(x % 1 * 1000))
        lines.append(f"{i + 1}\n{stamp(start)} --> {stamp(end)}\n{say}\n")
    return "\n".join(lines)

for name, n in (("cues_4000.srt", 4000), ("cues_400.srt", 400), ("cues_100000.srt", 100000), ("cues_10000.srt", 10000)):
    with open(f"{out}/{name}", "w", encoding="utf-8") as f:
        f.write(srt(n))
PY

best() {  # best wall time in seconds of RUNS runs of the command
  python3 - "$RUNS" "$@" <<'PY'
import subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    d = time.perf_counter() - t
    best = d if best is None or d < best else best
print(f"{best:.3f}")
PY
}

empty=$(best "$BIN" tool --list)
w1=$(best "$BIN" tool master-virality/speech "$TMP/words_1m.txt")
w0=$(best "$BIN" tool master-virality/speech "$TMP/words_100k.txt")
wn=$(best "$BIN" tool master-virality/speech "$TMP/numbers_1m.txt")
c1=$(best "$BIN" tool yt-chapters/chapters "$TMP/cues_4000.srt")
c0=$(best "$BIN" tool yt-chapters/chapters "$TMP/cues_400.srt")
d1=$(best "$BIN" tool yt-edit/deadair "$TMP/cues_100000.srt")
d0=$(best "$BIN" tool yt-edit/deadair "$TMP/cues_10000.srt")
echo "tool start-up (--list)            ${empty} s"
echo "spoken words, 1 MB                 ${w1} s   (100 KB: ${w0} s)"
echo "spoken words, 1 MB of numbers only ${wn} s"
echo "chapters, 4,000 cues               ${c1} s   (400 cues: ${c0} s)"
echo "dead air, 100,000 cues             ${d1} s   (10,000 cues: ${d0} s)"
"$BIN" tool master-virality/speech "$TMP/words_1m.txt" | sed -n 2p
"$BIN" tool yt-chapters/chapters "$TMP/cues_4000.srt" | tail -3 | head -1
