#!/usr/bin/env python3
"""Writes small files of the formats the analyser reads, for its tests.
Usage: make_formats.py OUT_DIR [NAME...]; without names, every file."""
import io
import os
import sqlite3
import struct
import sys
import zipfile


def class_file(major=61):
    # Magic, minor, major, then a tiny constant pool; enough for a reader of
    # the header.
    return struct.pack(">IHH", 0xCAFEBABE, 0, major) + struct.pack(">H", 1) + b"\0" * 16


def jar():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: demo.Main\r\n")
        z.writestr("demo/Main.class", class_file())
        z.writestr("README", "hello")
    return buf.getvalue()


def uleb(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        out += bytes([b | (0x80 if n else 0)])
        if not n:
            return out


def wname(s):
    return uleb(len(s)) + s


def wasm():
    imports = uleb(2) + wname(b"env") + wname(b"memcpy") + b"\0" + uleb(0)
    imports += wname(b"env") + wname(b"mem") + b"\2" + uleb(1) + uleb(1) + uleb(2)
    exports = uleb(2) + wname(b"run") + b"\0" + uleb(1) + wname(b"memory") + b"\2" + uleb(0)
    custom = wname(b"producers") + b"xyz"
    body = b""
    for sid, payload in ((1, b"\x01\x60\x00\x00"), (2, imports), (7, exports), (10, b"\x00"), (0, custom)):
        body += bytes([sid]) + uleb(len(payload)) + payload
    return b"\0asm\x01\0\0\0" + body


def gstr(s):
    return struct.pack("<Q", len(s)) + s


def gguf():
    meta = [(b"general.architecture", 8, gstr(b"llama")),
            (b"llama.context_length", 4, struct.pack("<I", 4096)),
            (b"general.tags", 9, struct.pack("<IQ", 8, 2) + gstr(b"a") + gstr(b"bc")),
            (b"x.scale", 6, struct.pack("<f", 0.5))]
    out = b"GGUF" + struct.pack("<IQQ", 3, 2, len(meta))
    for k, t, v in meta:
        out += gstr(k) + struct.pack("<I", t) + v
    for name, dims in ((b"tok", (4096, 32000)), (b"norm", (4096,))):
        out += gstr(name) + struct.pack("<I", len(dims)) + b"".join(struct.pack("<Q", x) for x in dims)
        out += struct.pack("<IQ", 0, 0)
    return out


def safetensors():
    import json
    header = json.dumps({"__metadata__": {"format": "pt"},
                         "a": {"dtype": "F16", "shape": [4096, 4096], "data_offsets": [0, 0]},
                         "b": {"dtype": "F32", "shape": [4096], "data_offsets": [0, 0]}}).encode()
    return struct.pack("<Q", len(header)) + header + b"\0" * 32


def sqlite_db():
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.db")
        con = sqlite3.connect(path)
        con.execute("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT)")
        con.execute("CREATE INDEX users_name ON users(name)")
        con.execute("CREATE VIEW v AS SELECT * FROM users")
        con.commit()
        con.close()
        with open(path, "rb") as f:
            return f.read()


def wheel():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("demo/__init__.py", "x = 1\n")
        z.writestr("demo-1.0.dist-info/WHEEL", "Wheel-Version: 1.0\n")
        z.writestr("demo/_native.so", b"\x7fELF" + b"\0" * 60)
    return buf.getvalue()


def apk():
    buf = io.BytesIO()
    dex = b"dex\n035\0" + b"\0" * 48 + struct.pack("<I", 7) + b"\0" * 28 + struct.pack("<I", 5) + b"\0" * 4 + struct.pack("<I", 3) + b"\0" * 20
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("AndroidManifest.xml", b"\x03\x00\x08\x00")
        z.writestr("classes.dex", dex)
        z.writestr("lib/arm64-v8a/libgame.so", b"\x7fELF")
    return buf.getvalue()


CASES = {
    "mod.wasm": wasm,
    "model.gguf": gguf,
    "model.safetensors": safetensors,
    "data.sqlite": sqlite_db,
    "demo-1.0-py3-none-any.whl": wheel,
    "app.apk": apk,
    "app.jar": jar,
    "Main.class": class_file,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name in sys.argv[2:] or list(CASES):
        data = CASES[name]()
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
