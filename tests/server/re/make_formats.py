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


CASES = {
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
