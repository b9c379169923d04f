#!/usr/bin/env python3
"""The arena's card dealing and the duel's strict packet reader at their sizes.

1. `arena/bracket init` of N competitors (default 1000, the whole catalogue)
   over a 10 x 10 x 10 strategy catalogue: the deal, the edge colouring and
   its balancing, the first pairing and the state file, against python3
   running the same deal with its own random module (tests/tools/arena/
   arena_oracle.py, which prints the cards and round 1).
2. `duel/duel critique --dry-run` on a 128 KiB packet whose top object has
   12,000 members (read whole by the strict reader, then refused by the
   packet rules) and on a valid packet just under the size limit, against
   python3's json.loads with a duplicate-key check on the same bytes.

Best of 3 each, through the real binary. Needs a built zolva-server (./build,
or the path in ZOLVA_BIN). Usage: python3 bench/arena_duel.py [N]
"""
import json, os, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("ZOLVA_BIN", os.path.join(ROOT, "build", "zolva-server"))
ORACLE = os.path.join(ROOT, "tests", "tools", "arena", "arena_oracle.py")


def best(cmd, cwd, env=None, ok=(0,)):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True)
        times.append(time.perf_counter() - t0)
        if r.returncode not in ok:
            sys.exit(" ".join(cmd) + ": " + r.stderr.decode())
    return min(times)


def catalogue(size):
    def part(p):
        return [{"id": "%s%d" % (p, i), "name": "%s %d" % (p.upper(), i), "how": "do %s %d" % (p, i)}
                for i in range(size)]
    return {"reasoning": part("r"), "workflows": part("w"), "strategies": part("s")}


def python_reader(path):
    def pairs(items):
        seen = set()
        for k, _ in items:
            if k in seen:
                raise ValueError("duplicate key")
            seen.add(k)
        return dict(items)
    t0 = time.perf_counter()
    for _ in range(3):
        with open(path, "rb") as f:
            json.loads(f.read().decode("utf-8"), object_pairs_hook=pairs)
    return (time.perf_counter() - t0) / 3


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    with tempfile.TemporaryDirectory() as tmp:
        skill = os.path.join(tmp, "skill")
        os.makedirs(skill)
        with open(os.path.join(skill, "strategies.json"), "w") as f:
            json.dump(catalogue(10), f)
        with open(os.path.join(skill, "rubric.md"), "w") as f:
            f.write("rubric\n")
        env = dict(os.environ, ZOLVA_SKILL_DIR=skill)
        runs = iter(range(100))
        times = []
        for _ in range(3):
            d = os.path.join(tmp, "run%d" % next(runs))
            t0 = time.perf_counter()
            r = subprocess.run([BIN, "tool", "arena/bracket", "init", "--agents", str(n), "--seed", "1", "--task", "t",
                                "--dir", d], cwd=tmp, env=env, capture_output=True)
            times.append(time.perf_counter() - t0)
            if r.returncode != 0:
                sys.exit(r.stderr.decode())
        init = min(times)
        py = best(["python3", ORACLE, os.path.join(skill, "strategies.json"), str(n), "1"], tmp)
        print("| deal and pair %d of 1000 cards | %.3f s | python3 %.3f s | %.2f |" % (n, init, py, init / py))

        env = {k: v for k, v in os.environ.items() if not k.startswith("DUEL_") and k != "OPENAI_API_KEY"}
        env.update(DUEL_MODEL="critic-1", DUEL_API_KEY="bench")
        wide = os.path.join(tmp, "wide.json")
        with open(wide, "w") as f:
            f.write(json.dumps({"k%04d" % i: 0 for i in range(12000)}, separators=(",", ":")))
        valid = os.path.join(tmp, "valid.json")
        packet = {"answer": "", "task": "t", "round": 1, "history": [],
                  "claims": [{"id": "c%d" % i, "text": "claim %d" % i} for i in range(3000)]}
        text = json.dumps(packet)
        packet["answer"] = "a" * (131000 - len(text))
        with open(valid, "w") as f:
            f.write(json.dumps(packet))
        for name, path, ok in (("12,000-member object", wide, (1,)), ("valid packet", valid, (0,))):
            out = os.path.join(tmp, "out.json")
            cmd = [BIN, "tool", "duel/duel", "critique", "--packet", path, "--output", out, "--dry-run"]
            times = []
            for _ in range(3):
                if os.path.exists(out):
                    os.unlink(out)
                t0 = time.perf_counter()
                r = subprocess.run(cmd, cwd=tmp, env=env, capture_output=True)
                times.append(time.perf_counter() - t0)
                if r.returncode not in ok:
                    sys.exit(r.stderr.decode())
            t = min(times)
            p = python_reader(path)
            print("| duel dry run, %s (%d B) | %.3f s | python3 json %.3f s |" % (name, os.path.getsize(path), t, p))


if __name__ == "__main__":
    main()
