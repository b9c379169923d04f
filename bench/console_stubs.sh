#!/usr/bin/env bash
# The runtime-log adviser over a 1 GiB runner log: `console-backend/stubs scan`
# against python3's re running the same patterns (each behind its trigger
# literal, as the tool does) line by line in one run; and the peak memory of
# a scan of a log that holds one 100 MiB line without a line feed.
# Usage: bash bench/console_stubs.sh [runs, 3]
# Needs: a built ./build/zolva-server. Data goes to a temporary folder in /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
work=$(mktemp -d /tmp/console_stubs.XXXXXX)
trap 'rm -rf "$work"' EXIT
zs=./build/zolva-server

python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
# A 4 MiB block of typical runner output: mostly ordinary lines, with a
# stub warning, a syscall record, a missing function and module loads among
# them; repeated to 1 GiB.
lines = []
for i in range(8000):
    k = i % 40
    if k == 0:
        lines.append("Warning: Unimplemented PS2 stub called. name=sceFoo%d PC=0x%x, RA=0x%x" % (i % 50, 0x100000 + i, 0x100008 + i))
    elif k == 1:
        lines.append("[Syscall TODO] encoded=0x0 v1=0x%x v0=0x0 extra pc=0x%x" % (0x40 + i % 7, 0x100400 + i))
    elif k == 2:
        lines.append("Error: No exact recompiled function for guest PC 0x%x tableBase=0x100000 tableEnd=0x200000 codeRegion=yes" % (0x120000 + 16 * (i % 300)))
    elif k == 3:
        lines.append('[SIF module] load id=%d ref=1 path="cdrom0:\\MODULES\\M%d.IRX"' % (i % 9, i % 9))
    else:
        lines.append("[frame %d] vsync ok, %d draws, dma 0x%08x, gs idle %d us" % (i, i % 900, 0x1000 * i, i % 77))
block = ("\n".join(lines) + "\n").encode()
reps = (1 << 30) // len(block)
with open(w + "/big.log", "wb") as f:
    for _ in range(reps):
        f.write(block)
with open(w + "/longline.log", "wb") as f:
    chunk = b"x" * (1 << 20)
    for _ in range(100):
        f.write(chunk)
PY

cat > "$work/oracle.py" <<'PY'
import re, sys
rules = [
    ("Warning: Unimplemented PS2 stub called. name=", r"Warning: Unimplemented PS2 stub called\. name=(\S*) PC=0x([0-9A-Fa-f]+), RA=0x([0-9A-Fa-f]+)"),
    ("Warning: Further calls to PS2 stub '", r"Warning: Further calls to PS2 stub '([^']*)' are suppressed after (\d+) warnings"),
    ("Warning: Unimplemented PS2 syscall called. PC=0x", r"Warning: Unimplemented PS2 syscall called\. PC=0x([0-9A-Fa-f]+), RA=0x([0-9A-Fa-f]+), Encoded=0x([0-9A-Fa-f]+), v0=0x([0-9A-Fa-f]+), v1=0x([0-9A-Fa-f]+), Chosen=0x([0-9A-Fa-f]+)"),
    ("[Syscall TODO] encoded=0x", r"\[Syscall TODO\] encoded=0x([0-9A-Fa-f]+) v1=0x([0-9A-Fa-f]+) v0=0x([0-9A-Fa-f]+).*? pc=0x([0-9A-Fa-f]+)"),
    ("-> Unknown syscallId=0x", r"-> Unknown syscallId=0x([0-9A-Fa-f]+) hits=(\d+)"),
    ("Error: No exact recompiled function for guest PC 0x", r"Error: No exact recompiled function for guest PC 0x([0-9A-Fa-f]+) tableBase=0x([0-9A-Fa-f]+) tableEnd=0x([0-9A-Fa-f]+) codeRegion=(yes|no)"),
    ("[guest-branch:missing-target] kind=", r"\[guest-branch:missing-target\] kind=(\S+) op=(\S+) source=0x([0-9A-Fa-f]+) target=0x([0-9A-Fa-f]+) pc=0x([0-9A-Fa-f]+) ra=0x([0-9A-Fa-f]+)"),
    ("[IOP/RPC trace:unhandled] sid=0x", r"\[IOP/RPC trace:unhandled\] sid=0x([0-9A-Fa-f]+) rpc=0x([0-9A-Fa-f]+) pc=0x([0-9A-Fa-f]+) ra=0x([0-9A-Fa-f]+)"),
    ("[ps2xIOP:", r"\[ps2xIOP:(error|warning)\] (.*)"),
    ("sceCdSearchFile failed: ", r"sceCdSearchFile failed: (.*?) \((?:normalized path is empty, )?root: ([^,)]*)"),
    ("sceCdRead unresolved LBN 0x", r"sceCdRead unresolved LBN 0x([0-9A-Fa-f]+) sectors=(\d+)"),
    ("[sceCdRead] unresolved request pc=0x", r"\[sceCdRead\] unresolved request pc=0x([0-9A-Fa-f]+) ra=0x([0-9A-Fa-f]+)"),
    ("fio", r"\b(fio[A-Za-z]+) (error|warning): (.*)"),
    ("[game_overrides] unresolved handler '", r"\[game_overrides\] unresolved handler '([^']*)' for address 0x([0-9A-Fa-f]+)"),
    ("[function-table] cannot replace guest PC 0x", r"\[function-table\] cannot replace guest PC 0x([0-9A-Fa-f]+)"),
    ("fatal exception: ", r"(?:\[main\] fatal exception: |Error during program execution: |\[terminate\] std::exception: |\[terminate\] std::system_error .*?message=)(.*)"),
    ("ELF file loaded successfully. Entry point: 0x", r"ELF file loaded successfully\. Entry point: 0x([0-9A-Fa-f]+)"),
    ("[game_overrides] applying '", r"\[game_overrides\] applying '([^']*)'"),
    ("[SIF module] ", r"\[SIF module\] (\S+) id=(-?\d+) ref=(\d+) path=\"([^\"]*)\""),
]
rules = [(t, re.compile(p)) for t, p in rules]
hits = 0
with open(sys.argv[1], "rb") as f:
    for raw in f:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")[:20000]
        for t, p in rules:
            if t in line:
                for m in p.finditer(line):
                    hits += 1
print(hits)
PY

measure() {  # label, then the command; prints the best seconds and its peak KiB
  local label=$1
  shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || [ $? = 1 ] || { cat "$work/err"; exit 1; }
    read -r s k < <(tail -n 1 "$work/t")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_k=$k; fi
  done
  printf '%-40s %8.2f s  %8d KiB peak\n' "$label" "$best_s" "$best_k"
}

echo "stubs scan, best of $runs ($(du -h "$work/big.log" | cut -f1) log):"
measure "stubs scan 1 GiB (--json)" $zs tool console-backend/stubs scan "$work/big.log" --json
measure "python3 re, same patterns" python3 "$work/oracle.py" "$work/big.log"
measure "stubs scan, one 100 MiB line" $zs tool console-backend/stubs scan "$work/longline.log"
