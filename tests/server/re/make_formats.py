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


def axml(tags):
    """Android binary XML from (depth-first) events: ("start", name, attrs)
    and ("end", name); attrs are (name, raw string or None, type, data)."""
    strings = []

    def idx(t):
        if t not in strings:
            strings.append(t)
        return strings.index(t)

    for ev in tags:
        idx(ev[1])
        if ev[0] == "start":
            for a in ev[2]:
                idx(a[0])
                if a[1] is not None:
                    idx(a[1])
    data = b""
    offs = []
    for t in strings:
        offs.append(len(data))
        u = t.encode("utf-16-le")
        data += struct.pack("<H", len(t)) + u + b"\0\0"
    while len(data) % 4:
        data += b"\0"
    hsize = 28
    pool_body = b"".join(struct.pack("<I", o) for o in offs) + data
    pool = struct.pack("<HHIIIIII", 1, hsize, hsize + len(pool_body), len(strings), 0, 0,
                       hsize + 4 * len(strings), 0) + pool_body
    chunks = b""
    for ev in tags:
        if ev[0] == "start":
            attrs = b""
            for name, raw, typ, val in ev[2]:
                attrs += struct.pack("<IIIHBBI", 0xFFFFFFFF, idx(name), 0xFFFFFFFF if raw is None else idx(raw),
                                     8, 0, typ, val)
            body = struct.pack("<IIHHHHHH", 0xFFFFFFFF, idx(ev[1]), 20, 20, len(ev[2]), 0, 0, 0) + attrs
            chunks += struct.pack("<HHIII", 0x102, 16, 16 + len(body), 1, 0xFFFFFFFF) + body
        else:
            chunks += struct.pack("<HHIIIII", 0x103, 16, 24, 1, 0xFFFFFFFF, 0xFFFFFFFF, idx(ev[1]))
    doc = pool + chunks
    return struct.pack("<HHI", 3, 8, 8 + len(doc)) + doc


def apk():
    buf = io.BytesIO()
    dex = b"dex\n035\0" + b"\0" * 48 + struct.pack("<I", 7) + b"\0" * 28 + struct.pack("<I", 5) + b"\0" * 4 + struct.pack("<I", 3) + b"\0" * 20
    s = lambda v: (v, v, 3, 0)
    manifest = axml([
        ("start", "manifest", [("package", "com.example.demo", 3, 0), ("versionCode", None, 16, 42),
                               ("versionName", "1.4", 3, 0)]),
        ("start", "uses-sdk", [("minSdkVersion", None, 16, 24), ("targetSdkVersion", None, 16, 34)]), ("end", "uses-sdk"),
        ("start", "uses-permission", [("name", "android.permission.INTERNET", 3, 0)]), ("end", "uses-permission"),
        ("start", "application", [("debuggable", None, 18, 0xFFFFFFFF)]),
        ("start", "activity", [("name", ".Main", 3, 0)]),
        ("start", "intent-filter", []), ("end", "intent-filter"),
        ("end", "activity"),
        ("start", "service", [("name", ".Sync", 3, 0)]), ("end", "service"),
        ("start", "receiver", [("name", ".Boot", 3, 0), ("exported", None, 18, 0)]), ("end", "receiver"),
        ("end", "application"),
        ("end", "manifest")])
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("AndroidManifest.xml", manifest)
        z.writestr("classes.dex", dex)
        z.writestr("lib/arm64-v8a/libgame.so", b"\x7fELF")
        z.writestr("lib/arm64-v8a/libflutter.so", b"\x7fELF")
    raw = buf.getvalue()
    # An APK Signing Block with one v2 signer, before the central directory.
    cert = b"fake certificate bytes"
    certs = struct.pack("<I", len(cert)) + cert
    signed = struct.pack("<I", 0) + struct.pack("<I", len(certs)) + certs
    signer = struct.pack("<I", len(signed)) + signed
    signers = struct.pack("<I", len(signer) + 4) + struct.pack("<I", len(signer)) + signer
    value = struct.pack("<I", 0x7109871a) + signers
    pair = struct.pack("<Q", len(value)) + value
    size = len(pair) + 8 + 16
    block = struct.pack("<Q", size) + pair + struct.pack("<Q", size) + b"APK Sig Block 42"
    eocd = raw.rfind(b"PK\x05\x06")
    cd = struct.unpack_from("<I", raw, eocd + 16)[0]
    out = raw[:cd] + block + raw[cd:eocd] + raw[eocd:eocd + 16] + struct.pack("<I", cd + len(block)) + raw[eocd + 20:]
    return out


def pe():
    """A PE32+ DLL with one import, two exports (one forwarded), a CodeView
    debug path and a Rich marker."""
    base = 0x140000000
    lfanew = 0x100
    dos = bytearray(lfanew)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, lfanew)
    dos[0x90:0x94] = b"Rich"
    dirs = [(0, 0)] * 16
    dirs[0] = (0x2100, 0xA0)
    dirs[1] = (0x2000, 40)
    dirs[6] = (0x2200, 28)
    opt = struct.pack("<HBBIIIII", 0x20B, 14, 0, 0x200, 0x400, 0, 0x1000, 0x1000)
    opt += struct.pack("<QIIHHHHHHIIIIHHQQQQII", base, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x3000, 0x400, 0, 3,
                       0x0160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    opt += b"".join(struct.pack("<II", r, n) for r, n in dirs)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 2, 0x5F000000, 0, 0, len(opt), 0x2022)

    def sec(name, vsize, rva, raw_size, raw, chars):
        return name.ljust(8, b"\0") + struct.pack("<IIIIIIHHI", vsize, rva, raw_size, raw, 0, 0, 0, 0, chars)

    head = bytes(dos) + coff + opt + sec(b".text", 0x200, 0x1000, 0x200, 0x400, 0x60000020)
    head += sec(b".rdata", 0x400, 0x2000, 0x400, 0x600, 0x40000040)
    head = head.ljust(0x400, b"\0")
    text = (b"\x48\x83\xec\x28\x31\xc9\xff\x15\x00\x00\x00\x00\xc3").ljust(0x200, b"\xcc")
    rdata = bytearray(0x400)

    def put(rva, data):
        o = rva - 0x2000
        rdata[o:o + len(data)] = data

    put(0x2000, struct.pack("<IIIII", 0x2040, 0, 0, 0x2080, 0x2060))
    put(0x2040, struct.pack("<QQ", 0x2090, 0))
    put(0x2060, struct.pack("<QQ", 0x2090, 0))
    put(0x2080, b"KERNEL32.dll\0")
    put(0x2090, b"\0\0ExitProcess\0")
    put(0x2100, struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, 0x2180, 1, 2, 1, 0x2140, 0x2150, 0x2160))
    put(0x2140, struct.pack("<II", 0x1000, 0x2190))
    put(0x2150, struct.pack("<I", 0x21A0))
    put(0x2160, struct.pack("<H", 0))
    put(0x2180, b"demo.dll\0")
    put(0x2190, b"NTDLL.RtlX\0")
    put(0x21A0, b"DemoRun\0")
    put(0x2200, struct.pack("<IIHHIIII", 0, 0, 0, 0, 2, 40, 0, 0x840))
    put(0x2240, b"RSDS" + b"\x11" * 16 + struct.pack("<I", 1) + b"C:\\b\\demo.pdb\0")
    return head + text + bytes(rdata)


def macho(cputype=0x0100000C):
    """A thin 64-bit Mach-O executable: __TEXT with __text, LC_MAIN,
    one library, UUID, build version and a symbol table."""
    cmds = []
    text = b"\xfd\x7b\xbf\xa9\xc0\x03\x5f\xd6" * 4
    sect = b"__text".ljust(16, b"\0") + b"__TEXT".ljust(16, b"\0")
    sect += struct.pack("<QQIIIIIIII", 0x100003F00, len(text), 0x3F00, 2, 0, 0, 0x80000400, 0, 0, 0)
    seg = struct.pack("<II", 0x19, 72 + 80) + b"__TEXT".ljust(16, b"\0")
    seg += struct.pack("<QQQQiiII", 0x100000000, 0x4000, 0, 0x4000, 5, 5, 1, 0) + sect
    cmds.append(seg)
    cmds.append(struct.pack("<IIQQ", 0x80000028, 24, 0x3F00, 0))
    name = b"/usr/lib/libSystem.B.dylib\0"
    cmds.append(struct.pack("<IIIIII", 0xC, 24 + 32, 24, 2, 0, 0) + name.ljust(32, b"\0"))
    cmds.append(struct.pack("<II", 0x1B, 24) + bytes(range(0, 256, 17)))
    cmds.append(struct.pack("<IIIIII", 0x32, 24, 1, 0x000B0300, 0, 0))
    strtab = b"\0_main\0_printf\0___stack_chk_fail\0"
    syms = struct.pack("<IBBHQ", 1, 0x0F, 1, 0, 0x100003F00) + struct.pack("<IBBHQ", 7, 0x01, 0, 0, 0)
    syms += struct.pack("<IBBHQ", 15, 0x01, 0, 0, 0)
    cmds.append(struct.pack("<IIIIII", 0x2, 24, 0x3000, 3, 0x3100, len(strtab)))
    body = b"".join(cmds)
    head = struct.pack("<IiiIIIII", 0xFEEDFACF, cputype, 0, 2, len(cmds), len(body), 0x200085, 0)
    img = bytearray(0x4000)
    img[0:len(head) + len(body)] = head + body
    img[0x3000:0x3000 + len(syms)] = syms
    img[0x3100:0x3100 + len(strtab)] = strtab
    img[0x3F00:0x3F00 + len(text)] = text
    return bytes(img)


def fat():
    a = macho(0x01000007)
    b = macho(0x0100000C)
    head = struct.pack(">II", 0xCAFEBABE, 2)
    head += struct.pack(">IIIII", 0x01000007, 3, 0x4000, len(a), 14)
    head += struct.pack(">IIIII", 0x0100000C, 0, 0x8000, len(b), 14)
    return head.ljust(0x4000, b"\0") + a + b


def dex():
    head = bytearray(112)
    head[0:8] = b"dex\n035\0"
    struct.pack_into("<I", head, 56, 900)
    struct.pack_into("<I", head, 64, 80)
    struct.pack_into("<I", head, 88, 3456)
    struct.pack_into("<I", head, 96, 120)
    return bytes(head)


def asar():
    import json
    pkg = json.dumps({"name": "demo", "version": "1.2.3", "main": "main.js"}).encode()
    header = json.dumps({"files": {
        "app": {"files": {"main.js": {"size": 10, "offset": str(len(pkg))},
                          "addon.node": {"size": 5, "offset": "0", "unpacked": True}}},
        "package.json": {"size": len(pkg), "offset": "0"}}}).encode()
    return struct.pack("<IIII", 4, len(header) + 8, len(header) + 4, len(header)) + header + pkg + b"x" * 10


def pck():
    entries = [(b"res://icon.png\0\0", 0x200, 1234), (b"res://main.tscn", 0x800, 99)]
    out = b"GDPC" + struct.pack("<IIII", 1, 3, 5, 1) + b"\0" * 64 + struct.pack("<I", len(entries))
    for path, off, size in entries:
        out += struct.pack("<I", len(path)) + path + struct.pack("<QQ", off, size) + b"\0" * 16
    return out


def il2cpp():
    return struct.pack("<II", 0xFAB11BAF, 29) + b"\0" * 64


def tiny_elf(sections, extra=b""):
    """A 64-bit ELF executable with the given (name, bytes) sections and extra
    bytes after them."""
    names = b"\0.shstrtab\0" + b"".join(n + b"\0" for n, _ in sections)
    body = b""
    offs = []
    for _, data in sections:
        offs.append(64 + len(body))
        body += data
    shstr_off = 64 + len(body)
    body += names + extra
    while len(body) % 8:
        body += b"\0"
    shoff = 64 + len(body)
    sh = b"\0" * 64
    sh += struct.pack("<IIQQQQIIQQ", 1, 3, 0, 0, shstr_off, len(names), 0, 0, 1, 0)
    pos = len(b"\0.shstrtab\0")
    for (name, data), off in zip(sections, offs):
        sh += struct.pack("<IIQQQQIIQQ", pos, 1, 2, 0x400000 + off, off, len(data), 0, 0, 1, 0)
        pos += len(name) + 1
    ident = b"\x7fELF" + bytes([2, 1, 1, 0]) + b"\0" * 8
    hdr = ident + struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0x401000, 0, shoff, 0, 64, 56, 0, 64,
                              2 + len(sections), 1)
    return hdr + body + sh


def go_elf():
    mod = b"x" * 16 + b"path\texample.com/cmd/demo\nmod\texample.com\t(devel)\n" \
          b"dep\tgolang.org/x/sys\tv0.1.0\n=>\t../sys\t(devel)\nbuild\tCGO_ENABLED=0\n" + b"y" * 16 + b"\n"
    block = b"\xff Go buildinf:" + b"\x08\x02" + b"\0" * 16
    block += bytes([len(b"go1.22.1")]) + b"go1.22.1" + uleb(len(mod)) + mod
    return tiny_elf([(b".go.buildinfo", block)])


def rust_elf():
    import json
    import zlib
    deps = json.dumps({"packages": [{"name": "serde", "version": "1.0.0", "source": "crates.io"},
                                    {"name": "demo", "version": "0.1.0"}]}).encode()
    return tiny_elf([(b".dep-v0", zlib.compress(deps))])


def source_map():
    import json
    return json.dumps({"version": 3, "sources": ["a.ts", "b.ts"], "sourcesContent": ["x", "y"],
                       "mappings": "AAAA"}).encode()


def script_js():
    return b"#!/usr/bin/env node\nconsole.log(1)\n//# sourceMappingURL=a.map\n//# sourceMappingURL=app.js.map"


CASES = {
    "go.elf": go_elf,
    "rust.elf": rust_elf,
    "app.js.map": source_map,
    "tool.js": script_js,
    "classes.dex": dex,
    "app.asar": asar,
    "game.pck": pck,
    "global-metadata.dat": il2cpp,
    "hello.macho": macho,
    "universal.macho": fat,
    "demo.dll": pe,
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
