#!/usr/bin/env bash
# The 13F tool on a large information table, and its name matching.
#
# 1. A generated 50,000-row information table (about 33 MB, namespaced as the
#    SEC's are: 10,000 issuers over several managers, every 37th row an
#    option) through `copy --xml` with a 12,000-company ticker list: parse,
#    fold, tickers by name, share classes and copy weights, as one process
#    (wall time and peak resident memory), against python3's
#    xml.etree.ElementTree.parse of the same file (in-process time, and the
#    whole `python3 -c` process with its peak memory), interleaved in rounds.
# 2. Name matching: 10,000 issuers (one row each) against 12,000 companies,
#    and a tenth of both (1,000 against 1,200); each `holdings --json` run
#    once with the ticker list and once with --no-tickers, so the difference
#    is the index and the matching alone.
# Usage: bash bench/trading_13f.sh [rounds=5]
# Needs: a built ./build/zolva-server and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
bin="$PWD/build/zolva-server"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF2'
import json, os, random, sys
work = sys.argv[1]
WORDS = ["ACME", "GLOBAL", "NORTHERN", "PACIFIC", "UNITED", "FIRST", "AMERICAN", "CAPITAL", "ENERGY", "HEALTH",
         "DIGITAL", "MATERIALS", "SYSTEMS", "HOLDINGS", "PARTNERS", "RESOURCES", "TECH", "BANCORP", "FOODS",
         "MOTORS", "PHARMA", "REALTY", "MEDIA", "SOLAR"]
ENDS = ["INC", "CORP", "CO", "LTD", "PLC", "GROUP INC", "HLDGS INC", "N V", "INC DEL"]

def name(i):
    r = random.Random(i)
    words = " ".join(r.choice(WORDS) for _ in range(r.randint(1, 3)))
    return f"{words} {chr(65 + i % 26)}{i} {r.choice(ENDS)}"

def companies(path, n):
    # Every third company is listed under a shorter name than the issuer's,
    # so the name-prefix step has work to do.
    doc = {}
    for i in range(n):
        title = name(i).title()
        if i % 3 == 0:
            title = title.rsplit(" ", 1)[0]
        doc[str(i)] = {"cik_str": 100000 + i, "ticker": "T" + format(i, "X"), "title": title}
    with open(path, "w") as f:
        json.dump(doc, f)

def table(path, rows, issuers):
    rnd = random.Random(13)
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<ns1:informationTable '
           'xmlns:ns1="http://www.sec.gov/edgar/document/thirteenf/informationtable">\n']
    for k in range(rows):
        i = k % issuers
        shares = rnd.randint(10, 2_000_000)
        put_call = "" if k % 37 else "\n    <ns1:putCall>Call</ns1:putCall>"
        out.append(f"""  <ns1:infoTable>
    <ns1:nameOfIssuer>{name(i)}</ns1:nameOfIssuer>
    <ns1:titleOfClass>COM</ns1:titleOfClass>
    <ns1:cusip>{i:06d}10{i % 10}</ns1:cusip>
    <ns1:figi>BBG00{k:07d}</ns1:figi>
    <ns1:value>{rnd.randint(1000, 90_000_000)}</ns1:value>
    <ns1:shrsOrPrnAmt>
      <ns1:sshPrnamt>{shares}</ns1:sshPrnamt>
      <ns1:sshPrnamtType>SH</ns1:sshPrnamtType>
    </ns1:shrsOrPrnAmt>{put_call}
    <ns1:investmentDiscretion>DFND</ns1:investmentDiscretion>
    <ns1:otherManager>{k % 9 + 1}</ns1:otherManager>
    <ns1:votingAuthority>
      <ns1:Sole>{shares}</ns1:Sole>
      <ns1:Shared>0</ns1:Shared>
      <ns1:None>0</ns1:None>
    </ns1:votingAuthority>
  </ns1:infoTable>
""")
    out.append("</ns1:informationTable>\n")
    with open(path, "w") as f:
        f.write("".join(out))

companies(f"{work}/companies.json", 12000)
companies(f"{work}/companies-tenth.json", 1200)
table(f"{work}/table.xml", 50000, 10000)
table(f"{work}/names.xml", 10000, 10000)
table(f"{work}/names-tenth.xml", 1000, 1000)
EOF2

python3 - "$work" "$bin" "$rounds" <<'EOF2'
import json, os, statistics, subprocess, sys, time
work, binary, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
# No request is ever made; --no-tickers still asks for an identity.
env = dict(os.environ, ZOLVA_TOOL_OFFLINE="1", SEC_USER_AGENT="Bench Run bench@example.com")

def run(cmd):
    """Wall seconds and standard output of one process."""
    t = time.perf_counter()
    r = subprocess.run(cmd, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert r.returncode == 0, r.stderr
    return time.perf_counter() - t, r.stdout

def peak_kb(cmd):
    """Peak resident KB of one process."""
    p = subprocess.Popen(cmd, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, p.stderr.read()
    return usage.ru_maxrss

size = os.path.getsize(f"{work}/table.xml")
tool = [binary, "tool", "trader-rovodaz/vodur13e", "copy", "--xml", "table.xml", "--tickers", "companies.json",
        "--dry-run"]
py_in = ("import time, xml.etree.ElementTree as ET\nt = time.perf_counter()\nET.parse('table.xml')\n"
         "print(time.perf_counter() - t)")
tool_t, py_t, py_proc_t = [], [], []
for _ in range(rounds):
    tool_t.append(run(tool)[0])
    t0 = time.perf_counter()
    py_t.append(float(run(["python3", "-c", py_in])[1]))
    py_proc_t.append(time.perf_counter() - t0)
doc = json.loads(run(tool)[1])
tool_kb, py_kb = peak_kb(tool), peak_kb(["python3", "-c", py_in])
with open("/proc/loadavg") as f:
    load = f.read().split()[0]
print(f"information table: {size:,} bytes, 50,000 rows, {len(doc['weights'])} weights (load {load}, {rounds} rounds)")
print(f"  copy --xml, whole process: best {min(tool_t):.2f} s, median {statistics.median(tool_t):.2f} s, "
      f"peak {tool_kb / 1024:.0f} MB = {tool_kb * 1024 / size:.2f}x the file")
print(f"  python3 ET.parse alone:    best {min(py_t):.2f} s, median {statistics.median(py_t):.2f} s "
      f"(whole process median {statistics.median(py_proc_t):.2f} s, peak {py_kb / 1024:.0f} MB)")
print(f"  speed: {statistics.median(py_t) / statistics.median(tool_t):.2f}x python's parse alone")

def holdings(xml, companies):
    base = [binary, "tool", "trader-rovodaz/vodur13e", "holdings", "--xml", xml, "--json"]
    with_t, without = [], []
    for _ in range(rounds):
        with_t.append(run(base + ["--tickers", companies])[0])
        without.append(run(base + ["--no-tickers"])[0])
    found = json.loads(run(base + ["--tickers", companies])[1])
    named = sum(1 for p in found["positions"] if p.get("ticker"))
    prefix = sum(1 for p in found["positions"] if p.get("ticker_source") == "name-prefix")
    return statistics.median(with_t), statistics.median(without), named, prefix, len(found["positions"])

full = holdings("names.xml", "companies.json")
tenth = holdings("names-tenth.xml", "companies-tenth.json")
for label, (w, wo, named, prefix, n) in (("10,000 issuers / 12,000 companies", full),
                                          ("1,000 issuers / 1,200 companies", tenth)):
    print(f"name matching, {label}: {w * 1e3:.0f} ms with tickers, {wo * 1e3:.0f} ms without, "
          f"matching {max(w - wo, 0) * 1e3:.0f} ms; {named} of {n} positions named, {prefix} by name prefix")
print(f"  full / tenth: whole run {full[0] / tenth[0]:.1f}x, matching alone "
      f"{max(full[0] - full[1], 1e-6) / max(tenth[0] - tenth[1], 1e-6):.1f}x (linear: about 10x)")
EOF2
