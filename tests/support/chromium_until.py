#!/usr/bin/env python3
"""Opens a page in headless Chromium and prints its document once a condition
holds, for tests only:

    chromium_until.py URL CONDITION TIMEOUT_MS [CHROMIUM FLAG...]

CONDITION is a JavaScript expression evaluated in the page every 50 ms of
real time; the document is printed as soon as it is true, or when TIMEOUT_MS
have passed (exit code 3 then). Chromium is driven over its DevTools pipe
(--remote-debugging-pipe): unlike --virtual-time-budget, whose page clock
runs ahead whenever nothing is being requested (a response body that is slow
to come counts as nothing), this waits for what the page really did.
"""

import json
import os
import subprocess
import sys
import time


class Pipe:
    def __init__(self, proc, to_chrome, from_chrome):
        self.proc = proc
        self.out = to_chrome
        self.inp = from_chrome
        self.buf = b""
        self.next_id = 0

    def call(self, method, params=None, session=None, deadline=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.out, json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buf:
                if deadline is not None and time.monotonic() > deadline:
                    raise TimeoutError(method)
                chunk = os.read(self.inp, 1 << 16)
                if not chunk:
                    raise EOFError("Chromium closed its pipe")
                self.buf += chunk
            raw, self.buf = self.buf.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})


def main():
    url, condition, timeout_ms = sys.argv[1], sys.argv[2], int(sys.argv[3])
    flags = sys.argv[4:]
    to_chrome_r, to_chrome_w = os.pipe()
    from_chrome_r, from_chrome_w = os.pipe()

    def fds():
        # Chromium reads the calls from descriptor 3 and answers on 4.
        a, b = os.dup(to_chrome_r), os.dup(from_chrome_w)
        os.dup2(a, 3)
        os.dup2(b, 4)

    proc = subprocess.Popen(
        ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--remote-debugging-pipe"] + flags +
        ["about:blank"], preexec_fn=fds, close_fds=False, stdout=sys.stderr)
    os.close(to_chrome_r)
    os.close(from_chrome_w)
    pipe = Pipe(proc, to_chrome_w, from_chrome_r)
    deadline = time.monotonic() + timeout_ms / 1000.0
    code = 0
    try:
        target = pipe.call("Target.createTarget", {"url": "about:blank"}, deadline=deadline)["targetId"]
        session = pipe.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                            deadline=deadline)["sessionId"]
        pipe.call("Page.navigate", {"url": url}, session, deadline=deadline)
        while True:
            got = pipe.call("Runtime.evaluate", {"expression": "!!(" + condition + ")", "returnByValue": True},
                            session, deadline=deadline)
            if got.get("result", {}).get("value") is True:
                break
            if time.monotonic() > deadline:
                code = 3
                break
            time.sleep(0.05)
        dom = pipe.call("Runtime.evaluate", {"expression": "document.documentElement.outerHTML",
                                             "returnByValue": True}, session)
        sys.stdout.write(dom.get("result", {}).get("value", "") + "\n")
        sys.stdout.flush()
        try:
            pipe.call("Browser.close", deadline=time.monotonic() + 10)
        except Exception:  # noqa: BLE001 - it is going away either way
            pass
    except Exception as e:  # noqa: BLE001 - reported, the test shows it
        print("chromium_until: %s" % e, file=sys.stderr)
        code = 2
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return code


if __name__ == "__main__":
    sys.exit(main())
