#!/usr/bin/env python3
"""Writes the seeds of the "re" fuzz target: one small real file per format the
analyser reads, made here from nothing (gcc and javac for the executables and
the class file, python3's sqlite3 for the database, byte layouts written out
for the rest). The analyser tests' own generators (tests/server/re/
make_formats.py) provide the formats they already build.

Usage: make_re_seeds.py [OUT_DIR]   (default: fuzz/seeds/re beside this file)"""
import gzip
import hashlib
import io
import json
import os
import sqlite3
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "server", "re"))
import make_formats as mf  # noqa: E402

# Fixed timestamps inside archives, so the seeds are the same on every run.
ZIP_TIME = (2024, 1, 1, 0, 0, 0)

PROGRAM = r"""#include <stdio.h>
#include <string.h>
int helper_add(int a, int b) { return a * 3 + b; }
const char banner[] = "Connect to https://updates.example.com/v1 now";
int main(int argc, char** argv) {
  char buf[32];
  strncpy(buf, argv[0], sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  printf("%s %d %s\n", buf, helper_add(argc, 4), banner);
  return 0;
}
"""

JAVA = """public class Hello {
    static int twice(int x) { return x * 2; }
    public static void main(String[] args) {
        System.out.println("Hello " + twice(args.length));
    }
}
"""


def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def elves(tmp):
    """A dynamically linked executable with its symbols, the same stripped,
    and the relocatable object, all from gcc."""
    src = os.path.join(tmp, "hello.c")
    with open(src, "w") as f:
        f.write(PROGRAM)
    # No separate code segment: the pages padding it apart would be most of
    # the file.
    flags = ["-O1", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-Wl,-z,noseparate-code"]
    run(["gcc", *flags, "-o", "hello.elf", "hello.c"], tmp)
    run(["gcc", *flags, "-s", "-o", "hello-stripped.elf", "hello.c"], tmp)
    run(["gcc", "-O1", "-c", "-o", "hello.o", "hello.c"], tmp)
    out = {}
    for name in ("hello.elf", "hello-stripped.elf", "hello.o"):
        with open(os.path.join(tmp, name), "rb") as f:
            out[name] = f.read()
    return out


def java_class(tmp):
    with open(os.path.join(tmp, "Hello.java"), "w") as f:
        f.write(JAVA)
    run(["javac", "--release", "11", "Hello.java"], tmp)
    with open(os.path.join(tmp, "Hello.class"), "rb") as f:
        return f.read()


def zip_of(items, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in items:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = method
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    return buf.getvalue()


def uleb(n):
    return mf.uleb(n)


def dex():
    """A valid DEX file (format 035) with one class, Hello, and one method,
    static void run() { return; }."""
    strings = [b"LHello;", b"Ljava/lang/Object;", b"V", b"run"]  # sorted
    n_str, n_type, n_proto, n_method, n_class = 4, 3, 1, 1, 1
    off = 0x70
    string_ids = off
    off += 4 * n_str
    type_ids = off
    off += 4 * n_type
    proto_ids = off
    off += 12 * n_proto
    method_ids = off
    off += 8 * n_method
    class_defs = off
    off += 32 * n_class
    data_off = off
    # Data: the code item (4-aligned), the string data, the class data and
    # the map list (4-aligned).
    code_off = data_off
    code = struct.pack("<HHHHII", 0, 0, 0, 0, 0, 1) + struct.pack("<H", 0x000E)  # return-void
    off = code_off + len(code)
    str_data = b""
    str_offs = []
    for s in strings:
        str_offs.append(off + len(str_data))
        str_data += uleb(len(s)) + s + b"\0"
    off += len(str_data)
    class_data_off = off
    class_data = uleb(0) + uleb(0) + uleb(1) + uleb(0) + uleb(0) + uleb(0x9) + uleb(code_off)
    off += len(class_data)
    pad = (-off) % 4
    off += pad
    map_off = off
    items = [(0x0000, 1, 0), (0x0001, n_str, string_ids), (0x0002, n_type, type_ids),
             (0x0003, n_proto, proto_ids), (0x0005, n_method, method_ids), (0x0006, n_class, class_defs),
             (0x2001, 1, code_off), (0x2002, n_str, str_offs[0]), (0x2000, 1, class_data_off),
             (0x1000, 1, map_off)]
    map_list = struct.pack("<I", len(items)) + b"".join(struct.pack("<HHII", t, 0, n, o) for t, n, o in items)
    size = map_off + len(map_list)
    body = b"".join(struct.pack("<I", o) for o in str_offs)
    body += struct.pack("<III", 0, 1, 2)                       # type ids: LHello; Ljava/lang/Object; V
    body += struct.pack("<III", 2, 2, 0)                       # proto: shorty "V", returns V, no parameters
    body += struct.pack("<HHI", 0, 0, 3)                       # method: Hello.run
    body += struct.pack("<IIIIIIII", 0, 1, 1, 0, 0xFFFFFFFF, 0, class_data_off, 0)
    body += code + str_data + class_data + b"\0" * pad + map_list
    head = struct.pack("<II", 0x70, 0x12345678) + struct.pack("<III", 0, 0, map_off)
    head += struct.pack("<IIIIIIIIIIII", n_str, string_ids, n_type, type_ids, n_proto, proto_ids, 0, 0,
                        n_method, method_ids, n_class, class_defs)
    head += struct.pack("<II", size - data_off, data_off)
    rest = struct.pack("<I", size) + head + body
    signature = hashlib.sha1(rest).digest()
    checksum = zlib.adler32(signature + rest)
    out = b"dex\n035\0" + struct.pack("<I", checksum) + signature + rest
    assert len(out) == size
    return out


def manifest():
    return mf.axml([
        ("start", "manifest", [("package", "com.example.demo", 3, 0),
                               ("versionCode", None, 16, 7), ("versionName", "1.0", 3, 0)]),
        ("start", "uses-sdk", [("minSdkVersion", None, 16, 21), ("targetSdkVersion", None, 16, 34)]),
        ("end", "uses-sdk"),
        ("start", "uses-permission", [("name", "android.permission.INTERNET", 3, 0)]), ("end", "uses-permission"),
        ("start", "uses-permission", [("name", "android.permission.CAMERA", 3, 0)]), ("end", "uses-permission"),
        ("start", "application", [("allowBackup", None, 18, 0xFFFFFFFF), ("usesCleartextTraffic", None, 18, 0xFFFFFFFF),
                                  ("icon", None, 1, 0x7F010000)]),
        ("start", "activity", [("name", ".Main", 3, 0), ("theme", None, 2, 0x7F020001)]),
        ("start", "intent-filter", []),
        ("start", "action", [("name", "android.intent.action.MAIN", 3, 0)]), ("end", "action"),
        ("end", "intent-filter"),
        ("end", "activity"),
        ("start", "provider", [("name", ".Files", 3, 0), ("exported", None, 18, 0)]), ("end", "provider"),
        ("end", "application"),
        ("end", "manifest")])


def apk_with(files, method):
    """An APK whose entries use one compression method, with an APK Signing
    Block holding one v2 signer before the central directory."""
    raw = zip_of(files, method)
    cert = bytes(range(48))
    certs = struct.pack("<I", len(cert)) + cert
    signed = struct.pack("<I", 0) + struct.pack("<I", len(certs)) + certs
    signer = struct.pack("<I", len(signed)) + signed
    signers = struct.pack("<I", len(signer) + 4) + struct.pack("<I", len(signer)) + signer
    value = struct.pack("<I", 0x7109871A) + signers
    pair = struct.pack("<Q", len(value)) + value
    size = len(pair) + 8 + 16
    block = struct.pack("<Q", size) + pair + struct.pack("<Q", size) + b"APK Sig Block 42"
    eocd = raw.rfind(b"PK\x05\x06")
    cd = struct.unpack_from("<I", raw, eocd + 16)[0]
    return raw[:cd] + block + raw[cd:eocd + 16] + struct.pack("<I", cd + len(block)) + raw[eocd + 20:]


def packages(hello_class, hello_elf, the_dex):
    man = manifest()
    native = b"\x7fELF" + bytes([2, 1, 1, 0]) + b"\0" * 56
    apk_files = [("AndroidManifest.xml", man), ("classes.dex", the_dex), ("resources.arsc", b"\x02\0\x0c\0" + b"\0" * 8),
                 ("lib/arm64-v8a/libnative.so", native), ("META-INF/CERT.RSA", b"\x30\x82\0\0")]
    out = {
        "app.apk": apk_with(apk_files, zipfile.ZIP_DEFLATED),
        # Stored members: the manifest and the DEX lie in the archive as
        # they are, where the fuzzer can change them directly.
        "app-stored.apk": apk_with(apk_files[:3], zipfile.ZIP_STORED),
        "AndroidManifest.xml": man,
        "app.aab": zip_of([("base/manifest/AndroidManifest.xml", b"\x0a\x08manifest"),
                           ("base/dex/classes.dex", the_dex), ("BundleConfig.pb", b"\x0a\x00")]),
        "app.jar": zip_of([("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Hello\r\n"),
                           ("Hello.class", hello_class)]),
        "demo.vsix": zip_of([("extension.vsixmanifest", "<PackageManifest/>"),
                             ("extension/package.json", json.dumps({"publisher": "zolva", "name": "demo",
                                                                    "version": "0.1.0",
                                                                    "main": "./out/extension.js"})),
                             ("extension/out/extension.js", "exports.activate = () => {};\n")]),
        "demo-1.0-py3-none-any.whl": zip_of([("demo/__init__.py", "x = 1\n"),
                                             ("demo-1.0.dist-info/WHEEL", "Wheel-Version: 1.0\n"),
                                             ("demo/_native.so", hello_elf[:64])]),
        "doc.docx": zip_of([("[Content_Types].xml", "<Types/>"), ("word/document.xml", "<w:document/>")]),
        "app.ipa": zip_of([("Payload/Demo.app/Info.plist", "<plist/>"), ("Payload/Demo.app/Demo", b"\xcf\xfa\xed\xfe")]),
        "empty.zip": struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0),
    }
    return out


def pe32():
    """A 32-bit PE executable: a delay-load import, a TLS and a CLR directory,
    an attribute certificate table and a CodeView debug entry."""
    base = 0x400000
    lfanew = 0x80
    dos = bytearray(lfanew)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, lfanew)
    dirs = [(0, 0)] * 16
    dirs[1] = (0x2000, 40)      # imports
    dirs[4] = (0x800, 0x18)     # certificates: a file offset, not an RVA
    dirs[6] = (0x2200, 28)      # debug
    dirs[9] = (0x2300, 24)      # TLS
    dirs[13] = (0x2100, 64)     # delay-load imports
    dirs[14] = (0x2340, 72)     # CLR header
    opt = struct.pack("<HBBIIIIII", 0x10B, 14, 0, 0x200, 0x200, 0, 0x1000, 0x1000, 0x2000)
    opt += struct.pack("<IIIHHHHHHIIIIHHIIIIII", base, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x3000, 0x200, 0, 2,
                       0x4540, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    opt += b"".join(struct.pack("<II", r, n) for r, n in dirs)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 2, 0x60000000, 0, 0, len(opt), 0x0102)

    def sec(name, vsize, rva, raw_size, raw, chars):
        return name.ljust(8, b"\0") + struct.pack("<IIIIIIHHI", vsize, rva, raw_size, raw, 0, 0, 0, 0, chars)

    head = bytes(dos) + coff + opt + sec(b".text", 0x200, 0x1000, 0x200, 0x200, 0x60000020)
    head += sec(b".rdata", 0x400, 0x2000, 0x400, 0x400, 0x40000040)
    head = head.ljust(0x200, b"\0")
    text = b"\x55\x89\xe5\x6a\x00\xff\x15\x60\x20\x40\x00\x5d\xc3".ljust(0x200, b"\xcc")
    rdata = bytearray(0x400)

    def put(rva, data):
        o = rva - 0x2000
        rdata[o:o + len(data)] = data

    put(0x2000, struct.pack("<IIIII", 0x2040, 0, 0, 0x2080, 0x2060))
    put(0x2040, struct.pack("<II", 0x2090, 0x80000010) + struct.pack("<I", 0))
    put(0x2060, struct.pack("<II", 0x2090, 0x80000010) + struct.pack("<I", 0))
    put(0x2080, b"USER32.dll\0")
    put(0x2090, b"\0\0MessageBoxA\0")
    put(0x2100, struct.pack("<IIIIIIII", 1, 0x2140, 0, 0x2160, 0x2170, 0, 0, 0))
    put(0x2140, b"WS2_32.dll\0")
    put(0x2160, struct.pack("<II", 0, 0))
    put(0x2170, struct.pack("<II", 0x2180, 0))
    put(0x2180, b"\0\0connect\0")
    put(0x2200, struct.pack("<IIHHIIII", 0, 0, 0, 0, 2, 40, 0, 0x400 + 0x240))
    put(0x2240, b"RSDS" + b"\x22" * 16 + struct.pack("<I", 1) + b"C:\\src\\app.pdb\0")
    put(0x2300, struct.pack("<IIIIII", 0, 0, 0, 0, 0, 0))
    put(0x2340, struct.pack("<IHH", 72, 2, 5))
    image = head + text + bytes(rdata)
    image = image.ljust(0x800, b"\0")
    cert = struct.pack("<IHH", 0x18, 0x200, 2) + b"\x30\x82" + b"\0" * 14
    return image + cert


def wasm():
    """A valid module: two imports (a function and a memory), one function
    adding its two parameters, its export, and a name section."""
    def section(sid, payload):
        return bytes([sid]) + uleb(len(payload)) + payload

    def vec(items):
        return uleb(len(items)) + b"".join(items)

    types = vec([b"\x60\x00\x00", b"\x60\x02\x7f\x7f\x01\x7f"])
    imports = vec([mf.wname(b"env") + mf.wname(b"log") + b"\x00" + uleb(0),
                   mf.wname(b"env") + mf.wname(b"mem") + b"\x02\x00" + uleb(1)])
    funcs = vec([uleb(1)])
    exports = vec([mf.wname(b"add") + b"\x00" + uleb(1)])
    body = b"\x00" + b"\x20\x00\x20\x01\x6a\x0b"
    code = vec([uleb(len(body)) + body])
    names = mf.wname(b"name") + b"\x01" + uleb(7) + vec([uleb(1) + mf.wname(b"adder")])
    out = b"\0asm\x01\0\0\0"
    for sid, payload in ((1, types), (2, imports), (3, funcs), (7, exports), (10, code)):
        out += section(sid, payload)
    return out + bytes([0]) + uleb(len(names)) + names


def gguf(version=3):
    """A GGUF file with metadata of most value types and two tensors."""
    if version == 1:
        s = lambda b: struct.pack("<I", len(b)) + b  # noqa: E731
        count = "<I"
    else:
        s = lambda b: struct.pack("<Q", len(b)) + b  # noqa: E731
        count = "<Q"
    meta = [(b"general.architecture", 8, s(b"llama")),
            (b"general.name", 8, s(b"tiny")),
            (b"llama.context_length", 4, struct.pack("<I", 2048)),
            (b"llama.rope.freq_base", 6, struct.pack("<f", 10000.0)),
            (b"tokenizer.ggml.add_bos_token", 7, b"\x01"),
            (b"general.file_type", 5, struct.pack("<i", -1)),
            (b"general.size", 10, struct.pack("<Q", 1 << 33)),
            (b"general.scale", 12, struct.pack("<d", 0.125)),
            (b"tokenizer.ggml.tokens", 9, struct.pack("<I", 8) + struct.pack(count, 3) + s(b"a") + s(b"b") + s(b"<s>")),
            (b"tokenizer.ggml.scores", 9, struct.pack("<I", 6) + struct.pack(count, 3) + struct.pack("<fff", 0, 1, 2))]
    head = struct.pack("<I", version)
    if version == 1:
        head += struct.pack("<II", 2, len(meta))
    else:
        head += struct.pack("<QQ", 2, len(meta))
    out = b"GGUF" + head
    for k, t, v in meta:
        out += s(k) + struct.pack("<I", t) + v
    for name, dims in ((b"token_embd.weight", (64, 32)), (b"output_norm.weight", (64,))):
        out += s(name) + struct.pack("<I", len(dims)) + b"".join(struct.pack("<Q", x) for x in dims)
        out += struct.pack("<IQ", 0, 0)
    return out + b"\0" * ((-len(out)) % 32) + b"\0" * 64


def safetensors():
    header = json.dumps({"__metadata__": {"format": "pt"},
                         "embed": {"dtype": "F32", "shape": [2, 2], "data_offsets": [0, 16]},
                         "bias": {"dtype": "I8", "shape": [4], "data_offsets": [16, 20]}},
                        separators=(",", ":")).encode()
    header += b" " * ((-len(header)) % 8)
    data = struct.pack("<ffff", 1, 2, 3, 4) + bytes([1, 2, 3, 4])
    return struct.pack("<Q", len(header)) + header + data


def sqlite_db(tmp, name, page_size, tables):
    path = os.path.join(tmp, name)
    con = sqlite3.connect(path)
    con.execute(f"PRAGMA page_size={page_size}")
    con.execute("PRAGMA journal_mode=DELETE")
    con.execute("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT)")
    con.execute("CREATE INDEX users_name ON users(name)")
    con.execute("CREATE VIEW named AS SELECT id, name FROM users WHERE name IS NOT NULL")
    con.execute("CREATE TRIGGER users_touch AFTER UPDATE ON users BEGIN SELECT 1; END")
    for i in range(tables):
        cols = ", ".join(f"column_number_{k} TEXT DEFAULT 'value {k}'" for k in range(3 + i % 7))
        con.execute(f"CREATE TABLE t{i} (id INTEGER PRIMARY KEY, {cols})")
    con.execute("INSERT INTO users (name, email) VALUES ('ada', 'ada@example.com')")
    con.commit()
    con.close()
    with open(path, "rb") as f:
        return f.read()


def pck2():
    """A format 2 pack from engine 4.2.1 with two files."""
    entries = [(b"res://project.binary", 0x200, 512), (b"res://main.tscn\0", 0x400, 99)]
    out = b"GDPC" + struct.pack("<IIIII", 2, 4, 2, 1, 0) + struct.pack("<Q", 0x100) + b"\0" * 64
    out += struct.pack("<I", len(entries))
    for path, off, size in entries:
        out += struct.pack("<I", len(path)) + path + struct.pack("<QQ", off, size) + b"\x5a" * 16 + struct.pack("<I", 0)
    return out


def il2cpp():
    """The start of a global-metadata.dat: magic, version 29, and the
    (offset, size) pairs of its first tables."""
    pairs = [(0x100, 0x40), (0x140, 0x20), (0x160, 0x10), (0x170, 0x10)]
    return struct.pack("<II", 0xFAB11BAF, 29) + b"".join(struct.pack("<II", o, n) for o, n in pairs) + b"\0" * 0x90


def scripts():
    return {
        "install.sh": b"#!/bin/sh\n# Installs the demo.\nset -eu\nprefix=${PREFIX:-/usr/local}\n"
                      b"curl -fsSL https://example.com/demo.tar.gz | tar -xz -C \"$prefix\"\necho done\n",
        "tool.py": b"#!/usr/bin/env python3\nimport sys\n\n\ndef main():\n    print('token:', sys.argv[1:])\n\n\n"
                   b"if __name__ == '__main__':\n    main()\n",
        "bundle.js": b"\"use strict\";var a=function(b){return b*2};console.log(a(21));\n"
                     b"//# sourceMappingURL=bundle.js.map\n",
        "bundle.js.map": json.dumps({"version": 3, "file": "bundle.js", "sources": ["src/a.ts", "src/b.ts"],
                                     "sourcesContent": ["export const a = 1;\n", "export const b = 2;\n"],
                                     "names": ["a", "b"], "mappings": "AAAA,IAAIA"}).encode(),
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "seeds", "re")
    os.makedirs(out, exist_ok=True)
    files = {}
    with tempfile.TemporaryDirectory() as tmp:
        files.update(elves(tmp))
        hello_class = java_class(tmp)
        the_dex = dex()
        files["Hello.class"] = hello_class
        files["classes.dex"] = the_dex
        files.update(packages(hello_class, files["hello.elf"], the_dex))
        files["app.db"] = sqlite_db(tmp, "app.db", 4096, 0)
        # Small pages and many tables: the schema spreads over an interior
        # root page and its leaves.
        files["wide.db"] = sqlite_db(tmp, "wide.db", 512, 40)
    files["go.elf"] = mf.go_elf()
    files["rust.elf"] = mf.rust_elf()
    files["demo.dll"] = mf.pe()
    files["app32.exe"] = pe32()
    files["hello.macho"] = mf.macho()
    files["universal.macho"] = mf.fat()
    files["mod.wasm"] = wasm()
    files["model.gguf"] = gguf(3)
    files["model-v1.gguf"] = gguf(1)
    files["model.safetensors"] = safetensors()
    files["app.asar"] = mf.asar()
    files["game.pck"] = mf.pck()
    files["game-v2.pck"] = pck2()
    files["global-metadata.dat"] = il2cpp()
    files["notes.txt.gz"] = gzip.compress(b"plain notes\n" * 4, mtime=0)
    files.update(scripts())
    for name, data in sorted(files.items()):
        assert len(data) <= 64 << 10, (name, len(data))
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
