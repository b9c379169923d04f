#!/usr/bin/env bash
# What the confinement box adds to the outside programs that read a user's
# file: a PDF read (POST /api/extract, pdftotext) and an objdump listing (POST
# /api/re/disasm), through the real server on loopback, against the same
# program run unboxed on the same file, and a boxed command's own start
# (POST /api/ide/exec of `true` boxed without the network, less the same
# command run bare), all in one run, taking turns, one request at a time;
# and, for scale, bubblewrap alone starting /bin/true in namespaces of its own.
#
# The box's cost of a read is its request's time less the same route's
# answer without the program (an upload of a type no reader takes; an
# analysis of the same file through "symbols") and less the program's own
# run unboxed (started from this script, as the server started it before it
# boxed its readers). It may be at most one box start.
#
# Prints the median and the 10th and 90th percentiles of each, in ms.
# Usage: bash bench/boxed_readers.sh [rounds, 100]
# Needs: bwrap, pdftotext, objdump, python3, a built ./build/zolva-server.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-100}"
work=$(mktemp -d)
trap 'kill $(cat "$work"/pids 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data/projects/demo" "$work/files"
# A one-page PDF of a few lines, and a small executable.
python3 - "$work/files/page.pdf" <<'PY'
import sys
lines = ["Quarterly numbers line %d: revenue, costs and the rest." % i for i in range(40)]
body = "BT /F1 11 Tf 72 760 Td 14 TL " + " ".join("(%s) '" % l for l in lines) + " ET"
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length %d >>\nstream\n%s\nendstream" % (len(body), body),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
pdf, offs = "%PDF-1.4\n", []
for i, o in enumerate(objs):
    offs.append(len(pdf)); pdf += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
x = len(pdf)
pdf += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + "".join("%010d 00000 n \n" % o for o in offs)
pdf += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "w").write(pdf)
PY
printf 'int helper_add(int a, int b) { return a * 3 + b; }\nint main(int c, char** v) { return helper_add(c, 4); }\n' \
  >"$work/files/prog.c"
gcc -O1 -o "$work/files/prog" "$work/files/prog.c"
ZOLVA_DATA_DIR="$work/data" ZOLVA_BIND=127.0.0.1 PORT=$port ZOLVA_AUTH=off \
  ./build/zolva-server >"$work/server.log" 2>&1 &
echo $! >>"$work/pids"
for _ in $(seq 100); do
  curl -s -o /dev/null -H 'x-zolva-client: bench' "http://127.0.0.1:$port/api/status" && break
  sleep 0.1
done

python3 - "$port" "$work/files" "$n" <<'PY'
import base64, http.client, json, os, subprocess, sys, time
port, files, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
pdf = open(os.path.join(files, "page.pdf"), "rb").read()
prog = os.path.join(files, "prog")
conn = http.client.HTTPConnection("127.0.0.1", port)

def post(path, body):
    start = time.perf_counter()
    conn.request("POST", path, json.dumps(body), {"Content-Type": "application/json", "x-zolva-client": "bench"})
    r = conn.getresponse()
    data = json.loads(r.read())
    return (time.perf_counter() - start) * 1000, r.status, data

def run(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - start) * 1000

b64 = base64.b64encode(pdf).decode()
od = ["/usr/bin/objdump", "-d", "--no-show-raw-insn"]
def disasm_args():
    _, _, d = post("/api/re/disasm", {"path": prog, "target": "helper_add", "count": 60})
    assert d.get("provider") == "objdump" or d.get("provider") == "llvm-objdump", d
    return d

first = disasm_args()
addr = int(first["address"], 16)
tool = "/usr/bin/" + first["provider"]
plain_od = [tool, "-d", "--no-show-raw-insn", "--start-address=%#x" % addr,
            "--stop-address=%#x" % (addr + 60 * 15), "-C",
            "--x86-asm-syntax=intel" if "llvm" in tool else "-Mintel", prog]

kinds = {
    "pdf read, boxed": lambda: post("/api/extract", {"filename": "a.pdf", "data_base64": b64}),
    "same upload, no reader": lambda: post("/api/extract", {"filename": "a.bin", "data_base64": b64}),
    "pdftotext unboxed": lambda: run(["/usr/bin/pdftotext", "-layout", os.path.join(files, "page.pdf"), "-"]),
    "objdump listing, boxed": lambda: post("/api/re/disasm", {"path": prog, "target": "helper_add", "count": 60}),
    "same analysis, no program": lambda: post("/api/re/symbols", {"path": prog, "limit": 1}),
    "objdump unboxed": lambda: run(plain_od),
    "command boxed": lambda: post("/api/ide/exec", {"project": "demo", "command": "true", "sandbox": True, "net": False}),
    "command bare": lambda: post("/api/ide/exec", {"project": "demo", "command": "true"}),
    "bwrap of /bin/true": lambda: run(["/usr/bin/bwrap", "--die-with-parent", "--unshare-all", "--ro-bind", "/", "/",
                                       "--dev", "/dev", "--proc", "/proc", "/bin/true"]),
}
checks = {
    "pdf read, boxed": lambda a: a[1] == 200 and "Quarterly" in a[2].get("text", ""),
    "same upload, no reader": lambda a: a[1] == 400,
    "objdump listing, boxed": lambda a: a[1] == 200 and "listing" in a[2],
    "same analysis, no program": lambda a: a[1] == 200,
    "command boxed": lambda a: a[1] == 200 and a[2].get("sandboxed") is True and a[2].get("code") == 0,
    "command bare": lambda a: a[1] == 200 and a[2].get("sandboxed") is False and a[2].get("code") == 0,
}
times = {k: [] for k in kinds}
for k, f in kinds.items():  # one of each first, left out
    a = f()
    if k in checks and not checks[k](a):
        sys.exit("bad answer for %s: %s" % (k, a))
for _ in range(n):
    for k, f in kinds.items():
        a = f()
        if k in checks and not checks[k](a):
            sys.exit("bad answer for %s: %s" % (k, a))
        times[k].append(a if isinstance(a, float) else a[0])

def stats(t):
    t = sorted(t)
    return t[len(t) // 2], t[len(t) // 10], t[len(t) * 9 // 10]
med = {}
for k, t in times.items():
    m, lo, hi = stats(t)
    med[k] = m
    print("%-27s median %6.1f ms (p10 %6.1f, p90 %6.1f)" % (k, m, lo, hi))
start = med["command boxed"] - med["command bare"]
pdf_box = med["pdf read, boxed"] - med["same upload, no reader"] - med["pdftotext unboxed"]
od_box = med["objdump listing, boxed"] - med["same analysis, no program"] - med["objdump unboxed"]
print("a box start (boxed command less bare):  %6.1f ms" % start)
print("a bare bubblewrap start, for scale:     %6.1f ms" % med["bwrap of /bin/true"])
print("the box's cost of a pdf read:           %6.1f ms (%.2f box starts)" % (pdf_box, pdf_box / start))
print("the box's cost of an objdump listing:   %6.1f ms (%.2f box starts)" % (od_box, od_box / start))
PY
