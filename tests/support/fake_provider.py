#!/usr/bin/env python3
"""A stand-in for an OpenAI-compatible model provider, for tests only.

Started by a test on a loopback port:

    fake_provider.py --port 0 --port-file FILE [--config FILE]

With --port 0 the system picks a free port; the port actually bound is
written to --port-file (whole, after binding) and printed on standard output
as "ready PORT", so a test never races another process for a port.

It answers, below any path prefix (so base URLs such as /v1 or /api/v1 work):
  GET  .../models            the model list ({"data": [{"id", "owned_by"}]})
  GET  /api/tags             the same list in the local-engine form
  POST .../chat/completions  streamed (server-sent events) or whole answers

How a chat request is answered is chosen first by its content: the first
of the configuration's "rules" whose "when" fits the request gives the
behaviour (on top of "default"), so a scripted conversation does not depend
on the order requests arrive in. A "when" holds any of (all must fit):
  model               the requested model, exactly
  first_user_starts   the first user message begins with this text
  last_user_starts    the last user message begins with this text
  last_user_contains  the last user message contains this text
  contains            some message (any role) contains this text
  not_contains        no message contains this text
With no rule fitting, it is chosen per model: by the configuration
("models" entries or "behaviours" keyed by model id, then "default"), else
by the model name's prefix:
  fail-500...    HTTP 500 with an error body
  missing...     HTTP 404 {"error": {"message": "model not found"}}
  limit-429...   HTTP 429 with Retry-After
  unauth...      HTTP 401
  stall...       headers, then nothing for a long time (stall seconds)
  cut...         two deltas, then the connection is cut mid-stream
  slow...        deltas 300 ms apart
  think...       reasoning first, then the answer
  error-in-stream...  a stream that carries {"error": {"message": ...}}
  anything else  succeeds with "Hello from MODEL."

A behaviour is an object with any of these members:
  text            answer text (default "Hello from MODEL.")
  reasoning       reasoning sent before the answer ("reasoning_content")
  reasoning_key   member name for the reasoning (default reasoning_content)
  chunk           bytes of text per delta (default 8; cut on character
                  boundaries, never inside a UTF-8 sequence)
  delay_ms        pause before each delta
  status          HTTP status to answer with instead of a stream (and body)
  body            response body for an error status (text or JSON value)
  headers         extra response headers (object)
  stall           seconds to hold the connection silent after the headers
  stall_before_headers  seconds to wait before sending anything
  keepalive       seconds of ": keep-alive" comment lines (every 0.5 s)
                  before the stream's content
  cut_after       deltas sent before the connection is cut (no [DONE])
  stream_error    message of an in-stream error chunk after the deltas
  finish_reason   finish reason of the last chunk (default "stop")
  raw_stream      a list of raw lines sent as the whole stream body

Control routes (never recorded):
  GET  /_requests          every recorded request: method, path, headers, body
  GET  /_hits?path=P       how many recorded requests had a path ending in P
  POST /_reset             forget the recorded requests
  GET  /_config            the current configuration
  POST /_config            merge an object into the configuration
  POST /_replace_config    replace the configuration whole

The configuration: {"rules": [{"when": {...}, "behaviour": {...}}],
  "models": [ids or {"id", "owned_by"}],
  "models_status": int, "models_body": text or value (sent as is),
  "behaviours": {model: behaviour}, "default": behaviour,
  "require_key": "KEY" (chat and model list answer 401 unless
  "Authorization: Bearer KEY" is sent)}.
"""

import json
import socket
import sys
import time

sys.dont_write_bytecode = True  # importing the shared part leaves no cache in the source tree
from fake_http import CONFIG, LOCK, BaseHandler, main, utf8_pieces  # noqa: E402

CONFIG.update({"models": ["model-a", "model-b"], "behaviours": {}, "default": {}})


def prefix_behaviour(model):
    if model.startswith("fail-500"):
        return {"status": 500, "body": {"error": {"message": "internal error"}}}
    if model.startswith("missing"):
        return {"status": 404, "body": {"error": {"message": "model not found"}}}
    if model.startswith("limit-429"):
        return {"status": 429, "body": {"error": {"message": "rate limit exceeded"}},
                "headers": {"Retry-After": "30"}}
    if model.startswith("unauth"):
        return {"status": 401, "body": {"error": {"message": "invalid api key"}}}
    if model.startswith("stall"):
        return {"stall": 120}
    if model.startswith("cut"):
        return {"text": "This answer will be cut off here", "chunk": 6, "cut_after": 2}
    if model.startswith("slow"):
        return {"delay_ms": 300}
    if model.startswith("think"):
        return {"reasoning": "Let me think about it."}
    if model.startswith("error-in-stream"):
        return {"text": "", "stream_error": "quota exceeded"}
    return {}


def texts_of(req):
    msgs = [m for m in (req.get("messages") or []) if isinstance(m, dict)]
    users = [m.get("content") for m in msgs
             if m.get("role") == "user" and isinstance(m.get("content"), str)]
    every = [m.get("content") for m in msgs if isinstance(m.get("content"), str)]
    return users, every


def rule_fits(when, model, users, every):
    first = users[0] if users else ""
    last = users[-1] if users else ""
    tests = {
        "model": lambda v: model == v,
        "first_user_starts": lambda v: first.startswith(v),
        "last_user_starts": lambda v: last.startswith(v),
        "last_user_contains": lambda v: v in last,
        "contains": lambda v: any(v in t for t in every),
        "not_contains": lambda v: not any(v in t for t in every),
    }
    for key, value in when.items():
        test = tests.get(key)
        if test is None or not isinstance(value, str) or not test(value):
            return False
    return True


def behaviour_for(model, req=None):
    with LOCK:
        cfg = json.loads(json.dumps(CONFIG))
    b = dict(cfg.get("default") or {})
    if req is not None:
        users, every = texts_of(req)
        for rule in cfg.get("rules") or []:
            if not isinstance(rule, dict):
                continue
            when = rule.get("when") if isinstance(rule.get("when"), dict) else {}
            if rule_fits(when, model, users, every):
                b.update(rule.get("behaviour") or {})
                return b
    for m in cfg.get("models") or []:
        if isinstance(m, dict) and m.get("id") == model and isinstance(m.get("behaviour"), dict):
            b.update(m["behaviour"])
            return b
    named = (cfg.get("behaviours") or {}).get(model)
    if isinstance(named, dict):
        b.update(named)
        return b
    b.update(prefix_behaviour(model))
    return b


class CutConnection(Exception):
    pass


class Handler(BaseHandler):
    server_version = "FakeProvider/1.0"
    max_body = 64 * 1024 * 1024
    too_large = {"error": {"message": "too large"}}

    # ---- plumbing -------------------------------------------------------
    def chunk(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if not data:
            return
        self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
        self.wfile.flush()

    def event(self, obj):
        self.chunk("data: " + json.dumps(obj, ensure_ascii=False) + "\n\n")

    def cut(self):
        # Close without the last chunk so the client sees a broken transfer.
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True
        raise CutConnection()

    def hold(self, seconds):
        end = time.time() + float(seconds)
        while time.time() < end:
            if self.client_gone():
                return
            time.sleep(0.05)

    # ---- routes ---------------------------------------------------------
    def route(self, path, body):
        try:
            if not self.key_ok():
                self.send_whole(401, {"error": {"message": "invalid api key"}})
            elif path.endswith("/models") and self.command == "GET":
                self.models()
            elif path == "/api/tags" and self.command == "GET":
                self.tags()
            elif path.endswith("/chat/completions") and self.command == "POST":
                self.chat(body)
            else:
                self.send_whole(404, {"error": {"message": "no such route"}})
        except CutConnection:
            pass

    def key_ok(self):
        with LOCK:
            key = CONFIG.get("require_key")
        if not key:
            return True
        return self.headers.get("Authorization", "") == "Bearer " + key

    def model_list(self):
        with LOCK:
            models = list(CONFIG.get("models") or [])
        out = []
        for m in models:
            if isinstance(m, dict):
                out.append({k: v for k, v in m.items() if k != "behaviour"})
            else:
                out.append({"id": m, "object": "model", "owned_by": "fake"})
        return out

    def models(self):
        with LOCK:
            status = CONFIG.get("models_status", 200)
            raw = CONFIG.get("models_body")
        if raw is not None:
            self.send_whole(status, raw if isinstance(raw, str) else json.dumps(raw))
            return
        self.send_whole(status, {"object": "list", "data": self.model_list()})

    def tags(self):
        names = [m.get("id", "") for m in self.model_list()]
        self.send_whole(200, {"models": [{"name": n, "model": n} for n in names]})

    def chat(self, body):
        try:
            req = json.loads(body or b"{}")
        except ValueError:
            self.send_whole(400, {"error": {"message": "bad json"}})
            return
        if not isinstance(req, dict):
            req = {}
        model = str(req.get("model") or "")
        b = behaviour_for(model, req)
        if b.get("stall_before_headers"):
            self.hold(b["stall_before_headers"])
        if "status" in b and int(b["status"]) != 200:
            self.send_whole(int(b["status"]), b.get("body", {"error": {"message": "failed"}}),
                            headers=b.get("headers"))
            return
        text = b.get("text", "Hello from %s." % model)
        reasoning = b.get("reasoning", "")
        if req.get("stream"):
            self.stream(model, text, reasoning, b)
        else:
            self.whole(model, text, reasoning, b)

    def whole(self, model, text, reasoning, b):
        if b.get("stall"):
            self.hold(b["stall"])
            self.cut()
        if b.get("cut_after") is not None:
            # Promise the whole body, send half of it, then cut.
            data = json.dumps({"choices": [{"message": {"content": text}}]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.cut()
        msg = {"role": "assistant", "content": text}
        if reasoning:
            msg[b.get("reasoning_key", "reasoning_content")] = reasoning
        self.send_whole(200, {
            "id": "chatcmpl-fake", "object": "chat.completion", "model": model,
            "choices": [{"index": 0, "message": msg,
                         "finish_reason": b.get("finish_reason", "stop")}],
            "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
        }, headers=b.get("headers"))

    def stream(self, model, text, reasoning, b):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        for k, v in (b.get("headers") or {}).items():
            self.send_header(k, str(v))
        self.end_headers()
        self.wfile.flush()
        if b.get("stall"):
            self.hold(b["stall"])
            self.cut()
        if b.get("keepalive"):
            # Comment lines only: bytes move, but no answer or reasoning comes.
            end = time.time() + float(b["keepalive"])
            while time.time() < end and not self.client_gone():
                self.chunk(": keep-alive\n\n")
                time.sleep(0.5)
        if isinstance(b.get("raw_stream"), list):
            for line in b["raw_stream"]:
                self.chunk(line + "\n")
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return

        def base(delta, finish=None):
            return {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "model": model,
                    "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}

        delay = float(b.get("delay_ms", 0)) / 1000.0
        size = b.get("chunk", 8)
        key = b.get("reasoning_key", "reasoning_content")
        self.event(base({"role": "assistant", "content": ""}))
        for piece in utf8_pieces(reasoning, size):
            if delay:
                time.sleep(delay)
            self.event(base({key: piece}))
        sent = 0
        cut_after = b.get("cut_after")
        for piece in utf8_pieces(text, size):
            if cut_after is not None and sent >= int(cut_after):
                self.cut()
            if delay:
                time.sleep(delay)
            self.event(base({"content": piece}))
            sent += 1
        if cut_after is not None:
            self.cut()
        if b.get("stream_error"):
            self.event({"error": {"message": b["stream_error"]}})
        self.event(base({}, b.get("finish_reason", "stop")))
        self.chunk("data: [DONE]\n\n")
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


if __name__ == "__main__":
    sys.exit(main(Handler))
