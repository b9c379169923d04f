#!/usr/bin/env python3
"""A stand-in for an OpenCode server's session interface, for tests only.

Started by a test on a loopback port:

    fake_opencode.py --port 0 --port-file FILE [--config FILE]

With --port 0 the system picks a free port; the port actually bound is
written to --port-file (whole, after binding) and printed as "ready PORT".

Routes (with basic authentication, user "opencode", when "password" is set):
  POST   /session                    creates a session ({"id": "ses_N"})
  GET    /event                      the server-wide event stream
  POST   /session/ID/prompt_async    starts the answer of session ID
  POST   /session/ID/abort           stops it
  DELETE /session/ID                 removes the session

The event stream is shared, as the real one is: every open /event stream
receives every event published after it connected, whatever its session.
A new stream first gets the "pre" events (strings are sent as raw lines,
"$SID" naming the latest session), then "connected" (default 1)
copies of {"type": "server.connected"}. A prompt starts a player thread
that walks the session's script and publishes its events.

Scripts are chosen by "PROVIDER/MODEL" of the prompt in "scripts", else
"default", else the built-in answer: the assistant message, a text part and
the deltas of "Hello from PROVIDER/MODEL.", then "session.idle". A script is
a list of steps:
  {"event": {...}}     published; every string "$SID" in it becomes the
                       session id, "$OTHER" another session's id
  {"sleep": S}         pause S seconds (the streams stay silent)
  {"close": true}      every open event stream ends at once
  {"text": T, "chunk": N, "part": P, "message": M}
                       shorthand for deltas of T (N bytes each, default 4)
                       on part P (default "prt_text") of message M
                       (default "msg_assistant")
  {"answer": T}        the whole built-in answer with text T, ending idle
A script ends when its steps end; it stops early when the session is
aborted or deleted.

Configuration ({"...": ...} merged through POST /_config):
  "password"        required basic-auth password ("" for none)
  "session_status"  status of POST /session (default 200)
  "session_body"    body of POST /session instead of {"id": ...}
  "prompt_status"   status of prompt_async (default 204)
  "pre", "connected", "scripts", "default" as above

Control routes (never recorded): GET /_requests, GET /_hits?path=P,
POST /_reset, GET /_config, POST /_config, POST /_replace_config,
GET /_streams (how many event streams are open now).
"""

import base64
import json
import queue
import sys
import threading
import time

sys.dont_write_bytecode = True  # importing the shared part leaves no cache in the source tree
from fake_http import CONFIG, LOCK, BaseHandler, main, utf8_pieces  # noqa: E402

SUBSCRIBERS = []          # queues of the open event streams
SESSIONS = {}             # id -> {"stopped": bool}
COUNTER = [0]
OPEN_STREAMS = [0]
CLOSE = object()


def publish(item):
    with LOCK:
        subs = list(SUBSCRIBERS)
    for q in subs:
        q.put(item)


def substitute(value, sid, other):
    if isinstance(value, str):
        return value.replace("$SID", sid).replace("$OTHER", other)
    if isinstance(value, list):
        return [substitute(v, sid, other) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v, sid, other) for k, v in value.items()}
    return value


def answer_steps(text):
    return [
        {"event": {"type": "message.updated", "properties": {
            "sessionID": "$SID", "info": {"id": "msg_assistant", "role": "assistant", "sessionID": "$SID"}}}},
        {"event": {"type": "message.part.updated", "properties": {
            "sessionID": "$SID", "part": {"id": "prt_text", "type": "text", "messageID": "msg_assistant"}}}},
        {"text": text},
        {"event": {"type": "session.idle", "properties": {"sessionID": "$SID"}}},
    ]


def expand(steps):
    out = []
    for s in steps:
        if "answer" in s:
            out.extend(expand(answer_steps(s["answer"])))
        elif "text" in s:
            for piece in utf8_pieces(s["text"], s.get("chunk", 4)):
                out.append({"event": {"type": "message.part.delta", "properties": {
                    "sessionID": "$SID", "messageID": s.get("message", "msg_assistant"),
                    "partID": s.get("part", "prt_text"), "field": "text", "delta": piece}}})
        else:
            out.append(s)
    return out


def stopped(sid):
    with LOCK:
        s = SESSIONS.get(sid)
        return s is None or s["stopped"]


def play(sid, model):
    with LOCK:
        cfg = json.loads(json.dumps(CONFIG))
    scripts = cfg.get("scripts") or {}
    steps = scripts.get(model)
    if steps is None:
        steps = cfg.get("default")
    if steps is None:
        steps = [{"answer": "Hello from %s." % model}]
    other = "ses_other"
    for step in expand(steps):
        if stopped(sid):
            return
        if "sleep" in step:
            end = time.time() + float(step["sleep"])
            while time.time() < end and not stopped(sid):
                time.sleep(0.05)
        elif step.get("close"):
            publish(CLOSE)
        elif "event" in step:
            publish(substitute(step["event"], sid, other))


class Handler(BaseHandler):
    server_version = "FakeOpenCode/1.0"

    def auth_ok(self):
        with LOCK:
            pw = CONFIG.get("password") or ""
        if not pw:
            return True
        want = "Basic " + base64.b64encode(("opencode:" + pw).encode()).decode()
        return self.headers.get("Authorization", "") == want

    def route(self, path, body):
        if not self.auth_ok():
            self.send_whole(401, {"error": "unauthorized"})
            return
        parts = [p for p in path.split("/") if p]
        if path == "/session" and self.command == "POST":
            self.create()
        elif path == "/event" and self.command == "GET":
            self.events()
        elif len(parts) == 3 and parts[0] == "session" and parts[2] == "prompt_async" and self.command == "POST":
            self.prompt(parts[1], body)
        elif len(parts) == 3 and parts[0] == "session" and parts[2] == "abort" and self.command == "POST":
            self.stop(parts[1], False)
        elif len(parts) == 2 and parts[0] == "session" and self.command == "DELETE":
            self.stop(parts[1], True)
        else:
            self.send_whole(404, {"error": "no such route"})

    def create(self):
        with LOCK:
            status = CONFIG.get("session_status", 200)
            raw = CONFIG.get("session_body")
            COUNTER[0] += 1
            sid = "ses_%d" % COUNTER[0]
            SESSIONS[sid] = {"stopped": False}
        if raw is not None:
            self.send_whole(status, raw if isinstance(raw, str) else json.dumps(raw))
        else:
            self.send_whole(status, {"id": sid, "title": "session"})

    def prompt(self, sid, body):
        with LOCK:
            status = CONFIG.get("prompt_status", 204)
        try:
            req = json.loads(body or b"{}")
        except ValueError:
            req = {}
        model = req.get("model") or {}
        name = "%s/%s" % (model.get("providerID", ""), model.get("modelID", ""))
        if status < 200 or status > 299:
            self.send_whole(status, {"error": "refused"})
            return
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()
        self.wfile.flush()
        threading.Thread(target=play, args=(sid, name), daemon=True).start()

    def stop(self, sid, remove):
        with LOCK:
            s = SESSIONS.get(sid)
            if s is not None:
                s["stopped"] = True
                if remove:
                    del SESSIONS[sid]
        self.send_whole(200 if s is not None else 404, True if s is not None else {"error": "no session"})

    def events(self):
        q = queue.Queue()
        with LOCK:
            pre = substitute(list(CONFIG.get("pre") or []), "ses_%d" % COUNTER[0], "ses_other")
            connected = int(CONFIG.get("connected", 1))
            SUBSCRIBERS.append(q)
            OPEN_STREAMS[0] += 1
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Connection", "close")
            self.end_headers()
            for ev in pre:
                self.emit(ev)
            for _ in range(connected):
                self.emit({"type": "server.connected", "properties": {}})
            while True:
                try:
                    item = q.get(timeout=0.1)
                except queue.Empty:
                    if self.client_gone():
                        break
                    continue
                if item is CLOSE:
                    break
                self.emit(item)
        finally:
            with LOCK:
                SUBSCRIBERS.remove(q)
                OPEN_STREAMS[0] -= 1
            self.close_connection = True

    def emit(self, ev):
        if isinstance(ev, str):
            data = ev
        else:
            data = "data: " + json.dumps(ev, ensure_ascii=False)
        self.wfile.write((data + "\n\n").encode("utf-8"))
        self.wfile.flush()

    def extra_control(self, path):
        if path != "/_streams":
            return False
        with LOCK:
            n = OPEN_STREAMS[0]
        self.send_whole(200, str(n), "text/plain")
        return True


if __name__ == "__main__":
    sys.exit(main(Handler))
