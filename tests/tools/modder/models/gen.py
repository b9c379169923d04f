#!/usr/bin/env python3
"""Fixtures of the 3D model tests: glTF/GLB models and Blitz3D files.

    gen.py gltf DIR      the glTF and GLB models (good ones and hostile ones)
    gen.py b3d DIR       the Blitz3D files
    gen.py big DIR N     a GLB of about N triangles (a grid of small boxes)
    gen.py glb-json FILE the JSON chunk of a GLB, on standard output
    gen.py glb-eval FILE EXPR   json.dumps(EXPR) over the GLB's document d
"""
import json
import math
import os
import struct
import sys
import zlib


def png(w, h, rgba):
    """An RGBA PNG of w x h pixels from a flat list of bytes."""
    raw = b"".join(b"\0" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Gltf:
    def __init__(self):
        self.bin = b""
        self.doc = {"asset": {"version": "2.0"}, "bufferViews": [], "accessors": []}

    def view(self, data):
        while len(self.bin) % 4:
            self.bin += b"\0"
        self.doc["bufferViews"].append({"buffer": 0, "byteOffset": len(self.bin), "byteLength": len(data)})
        self.bin += data
        return len(self.doc["bufferViews"]) - 1

    def acc(self, fmt, values, comps, ctype, typ, **extra):
        data = struct.pack("<%d%s" % (len(values), fmt), *values)
        a = {"bufferView": self.view(data), "componentType": ctype, "count": len(values) // comps, "type": typ}
        a.update(extra)
        self.doc["accessors"].append(a)
        return len(self.doc["accessors"]) - 1

    def floats(self, values, comps, typ):
        return self.acc("f", values, comps, 5126, typ)

    def glb(self):
        doc = dict(self.doc)
        doc["buffers"] = [{"byteLength": len(self.bin)}]
        j = json.dumps(doc).encode()
        j += b" " * (-len(j) % 4)
        b = self.bin + b"\0" * (-len(self.bin) % 4)
        return (b"glTF" + struct.pack("<II", 2, 12 + 8 + len(j) + 8 + len(b)) + struct.pack("<I", len(j)) + b"JSON" +
                j + struct.pack("<I", len(b)) + b"BIN\0" + b)


def mesh_doc(g, positions, indices=None, mode=None, normals=None, uvs=None, material=None, extra_attrs=None):
    attrs = {"POSITION": g.floats(positions, 3, "VEC3")}
    if normals:
        attrs["NORMAL"] = g.floats(normals, 3, "VEC3")
    if uvs:
        attrs["TEXCOORD_0"] = g.floats(uvs, 2, "VEC2")
    attrs.update(extra_attrs or {})
    prim = {"attributes": attrs}
    if indices is not None:
        prim["indices"] = g.acc("I", indices, 1, 5125, "SCALAR")
    if mode is not None:
        prim["mode"] = mode
    if material is not None:
        prim["material"] = material
    g.doc.setdefault("meshes", []).append({"primitives": [prim]})
    return len(g.doc["meshes"]) - 1


def box(cx, cy, cz, sx, sy, sz):
    """Positions and indices of an axis-aligned box (12 triangles)."""
    p = []
    for z in (0, 1):
        for y in (0, 1):
            for x in (0, 1):
                p += [cx + (x - 0.5) * sx, cy + (y - 0.5) * sy, cz + (z - 0.5) * sz]
    f = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
         (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]
    return p, [i for t in f for i in t]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def gltf_fixtures(d):
    tri = [0, 0, 0, 1, 0, 0, 0, 1, 0]
    # One triangle in the glTF XY plane.
    g = Gltf()
    g.doc["nodes"] = [{"mesh": mesh_doc(g, tri)}]
    write(os.path.join(d, "tri.glb"), g.glb())

    # A textured cube standing on a plate, lit and shadowed: the render fixture.
    g = Gltf()
    texels = []
    for y in range(4):
        for x in range(4):
            texels += [255, 64, 32, 255] if (x + y) % 2 else [40, 200, 90, 255]
    g.doc["images"] = [{"bufferView": g.view(png(4, 4, texels)), "mimeType": "image/png"}]
    g.doc["samplers"] = [{"wrapS": 33648}]
    g.doc["textures"] = [{"source": 0, "sampler": 0}]
    g.doc["materials"] = [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}},
                          {"pbrMetallicRoughness": {"baseColorFactor": [0.3, 0.3, 0.9, 1]}}]
    p, i = box(0, 0.5, 0, 1, 1, 1)
    uv = [((k % 2) * 1.0, ((k // 2) % 2) * 1.0) for k in range(8)]
    cube = mesh_doc(g, p, i, uvs=[c for t in uv for c in t], material=0)
    p2, i2 = box(0, -0.05, 0, 3, 0.1, 3)
    plate = mesh_doc(g, p2, i2, material=1)
    g.doc["nodes"] = [{"children": [1, 2]}, {"mesh": cube, "rotation": [0, 0.3826834, 0, 0.9238795]}, {"mesh": plate}]
    g.doc["scenes"] = [{"nodes": [0]}]
    write(os.path.join(d, "cube.glb"), g.glb())

    # Hostile and refused documents.
    g = Gltf()
    g.doc["nodes"] = [{"mesh": mesh_doc(g, tri)}]
    g.doc["extensionsRequired"] = ["EXT_meshopt_compression", "KHR_draco_mesh_compression"]
    write(os.path.join(d, "draco.glb"), g.glb())

    g = Gltf()
    g.doc["images"] = [{"bufferView": g.view(b"\xabKTX 20\xbb\r\n\x1a\n"), "mimeType": "image/ktx2"}]
    g.doc["textures"] = [{"source": 0}]
    g.doc["materials"] = [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}]
    g.doc["nodes"] = [{"mesh": mesh_doc(g, tri, material=0)}]
    write(os.path.join(d, "ktx2.glb"), g.glb())

    g = Gltf()
    m = mesh_doc(g, tri)
    g.doc["nodes"] = [{"mesh": m}, {"children": [2]}, {"children": [1]}]
    g.doc["scenes"] = [{"nodes": [0]}]
    write(os.path.join(d, "cycle.glb"), g.glb())

    g = Gltf()
    g.doc["nodes"] = [{"mesh": mesh_doc(g, tri, mode=1)}]
    write(os.path.join(d, "lines.glb"), g.glb())

    # A strip and a fan of five indices over five points.
    for name, mode in (("strip", 5), ("fan", 6)):
        g = Gltf()
        pts = [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0]
        g.doc["nodes"] = [{"mesh": mesh_doc(g, pts, [0, 1, 2, 3, 4], mode=mode)}]
        write(os.path.join(d, name + ".glb"), g.glb())

    # Triangles whose positions are not numbers, and one good triangle.
    g = Gltf()
    nan = float("nan")
    pts = [nan, 0, 0, 1, nan, 0, 0, 1, 0, 1e308 * 10, 0, 0, 1, 0, 0, 0, 1, 0] + tri
    g.doc["nodes"] = [{"mesh": mesh_doc(g, pts)}]
    write(os.path.join(d, "nan.glb"), g.glb())

    # Version 1 and a truncated chunk.
    write(os.path.join(d, "v1.glb"), b"glTF" + struct.pack("<II", 1, 12))
    write(os.path.join(d, "short.glb"), b"glTF" + struct.pack("<III", 2, 40, 100) + b"JSON{}")

    # .gltf with a data URI buffer and an external file named with a blank.
    data = struct.pack("<9f", *tri)
    import base64
    doc = {"asset": {"version": "2.0"},
           "buffers": [{"uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode(),
                        "byteLength": 36},
                       {"uri": "sub/a%20b.bin", "byteLength": 36}],
           "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 1, "byteLength": 36}],
           "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                         {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"}],
           "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}, {"attributes": {"POSITION": 1}}]}],
           "nodes": [{"mesh": 0}]}
    os.makedirs(os.path.join(d, "sub"), exist_ok=True)
    write(os.path.join(d, "sub", "a b.bin"), struct.pack("<9f", 0, 0, 1, 1, 0, 1, 0, 1, 1))
    write(os.path.join(d, "uri.gltf"), json.dumps(doc))
    # The same model naming files outside its folder.
    for name, uri in (("up.gltf", "../secret.bin"), ("abs.gltf", "/etc/hostname"), ("sneaky.gltf", "sub/../../x.bin"),
                      ("pct.gltf", "%2e%2e/secret.bin")):
        bad = json.loads(json.dumps(doc))
        bad["buffers"][1]["uri"] = uri
        write(os.path.join(d, name), json.dumps(bad))

    # An accessor count that would size memory from the header alone.
    huge = json.loads(json.dumps(doc))
    huge["accessors"][0] = {"componentType": 5126, "count": 2 ** 60, "type": "MAT4"}
    write(os.path.join(d, "huge.gltf"), json.dumps(huge))
    huge["accessors"][0] = {"bufferView": 0, "componentType": 5126, "count": 2 ** 40, "type": "VEC3"}
    write(os.path.join(d, "pastview.gltf"), json.dumps(huge))
    # A sparse accessor without a view: zeros except at the sparse indices.
    sp = json.loads(json.dumps(doc))
    sp["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(
        struct.pack("<2I", 1, 2) + struct.pack("<6f", 1, 0, 0, 0, 1, 0)).decode()
    sp["bufferViews"] = [{"buffer": 0, "byteOffset": 0, "byteLength": 8}, {"buffer": 0, "byteOffset": 8, "byteLength": 24}]
    sp["accessors"] = [{"componentType": 5126, "count": 3, "type": "VEC3",
                        "sparse": {"count": 2, "indices": {"bufferView": 0, "componentType": 5125},
                                   "values": {"bufferView": 1}}}]
    sp["meshes"] = [{"primitives": [{"attributes": {"POSITION": 0}}]}]
    del sp["buffers"][1]
    write(os.path.join(d, "sparse.gltf"), json.dumps(sp))

    # A triangle textured from a JPEG beside the model (the test makes red.jpg
    # with ffmpeg): decoded through a temporary file in the output folder.
    jd = json.loads(json.dumps(doc))
    jd["buffers"] = jd["buffers"][:1]
    jd["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(
        data + struct.pack("<6f", 0, 0, 1, 0, 0, 1)).decode()
    jd["bufferViews"] = [{"buffer": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 24}]
    jd["accessors"] = [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                       {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"}]
    jd["images"] = [{"uri": "red.jpg"}]
    jd["textures"] = [{"source": 0}]
    jd["materials"] = [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}, "extensions": {"KHR_materials_unlit": {}}}]
    jd["meshes"] = [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": 0}]}]
    write(os.path.join(d, "jpg.gltf"), json.dumps(jd))

    # A skinned triangle: joint 1 lifts the vertices it holds.
    g = Gltf()
    attrs = {"JOINTS_0": g.acc("B", [0, 0, 0, 0] * 2 + [1, 0, 0, 0], 4, 5121, "VEC4"),
             "WEIGHTS_0": g.floats([1, 0, 0, 0] * 2 + [1, 0, 0, 0], 4, "VEC4")}
    m = mesh_doc(g, tri, extra_attrs=attrs)
    g.doc["nodes"] = [{"mesh": m, "skin": 0}, {"children": [2]}, {"translation": [0, 0.5, 0]}]
    g.doc["skins"] = [{"joints": [1, 2]}]
    write(os.path.join(d, "skin.glb"), g.glb())


def big(d, n):
    """About n triangles: a grid of boxes of 12 triangles each, on a plate."""
    g = Gltf()
    boxes = max(1, n // 12)
    side = int(math.ceil(math.sqrt(boxes)))
    pos, idx = [], []
    for k in range(boxes):
        x, z = k % side, k // side
        h = 0.5 + ((x * 7 + z * 13) % 10) / 10.0
        p, i = box(x * 1.5 - side * 0.75, h / 2, z * 1.5 - side * 0.75, 1, h, 1)
        base = len(pos) // 3
        pos += p
        idx += [base + j for j in i]
    g.doc["materials"] = [{"pbrMetallicRoughness": {"baseColorFactor": [0.7, 0.5, 0.3, 1]}}]
    g.doc["nodes"] = [{"mesh": mesh_doc(g, pos, idx, material=0)}]
    write(os.path.join(d, "big.glb"), g.glb())


def chunk(tag, content):
    return tag + struct.pack("<i", len(content)) + content


def cstr(s):
    return s.encode("latin-1") + b"\0"


def f32s(*v):
    return struct.pack("<%df" % len(v), *v)


def i32s(*v):
    return struct.pack("<%di" % len(v), *v)


def node(name, children=b"", pos=(0, 0, 0), rot=(1, 0, 0, 0)):
    return chunk(b"NODE", cstr(name) + f32s(*pos) + f32s(1, 1, 1) + f32s(*rot) + children)


def b3d_fixtures(d):
    # A small viewmodel: a root with a two-surface mesh, an arm bone that
    # holds two vertices and moves at frames 1, 5 and 9, and a hand.
    texs = chunk(b"TEXS", cstr("C:\\art\\arms.png") + i32s(4, 2) + f32s(0, 0, 1, 1, 0))
    brus = chunk(b"BRUS", i32s(1) + cstr("arms") + f32s(1, 1, 1, 1, 0) + i32s(1, 0) + i32s(0) +
                 cstr("skin") + f32s(0.5, 0.1, 0.2, 1, 0) + i32s(1, 0) + i32s(-1))
    verts = b""
    for k, (x, y, z) in enumerate([(0, 0, 2), (1, 0, 2), (0, 1, 2), (1, 1, 2), (0, -1, 2)]):
        verts += f32s(x, y, z) + f32s(0, 0, -1) + f32s(k * 0.25, 0.5)
    vrts = chunk(b"VRTS", i32s(1, 1, 2) + verts)
    tris = chunk(b"TRIS", i32s(0) + i32s(0, 1, 2, 1, 3, 2)) + chunk(b"TRIS", i32s(1) + i32s(0, 4, 1))
    mesh = chunk(b"MESH", i32s(-1) + vrts + tris)
    keys = chunk(b"KEYS", i32s(1) + i32s(1) + f32s(0.5, 0, 0) + i32s(5) + f32s(0.5, 0.25, 0) + i32s(9) +
                 f32s(0.5, 0.5, 0))
    keys += chunk(b"KEYS", i32s(4) + i32s(5) + f32s(0.9238795, 0, 0, 0.3826834))
    bone = chunk(b"BONE", i32s(1) + f32s(1.0) + i32s(3) + f32s(0.5))
    hand = node("hand", chunk(b"BONE", i32s(3) + f32s(0.5)), pos=(0.25, 0, 0))
    arm = node("arm", bone + keys + hand, pos=(0.5, 0, 0))
    anim = chunk(b"ANIM", i32s(0, 10) + f32s(30))
    seqs = chunk(b"SEQS", cstr("idle") + i32s(1, 9))
    root = node("Scene", mesh + anim + seqs + arm + chunk(b"XTRA", b"") + chunk(b"\xe9ABC", b""))
    write(os.path.join(d, "model.b3d"), chunk(b"BB3D", i32s(1) + texs + brus + root))
    write(os.path.join(d, "arms.png"), png(2, 2, [200, 50, 50, 255] * 4))

    # Two KEYS chunks merged by frame.
    k = chunk(b"KEYS", i32s(4) + i32s(10) + f32s(1, 0, 0, 0) + i32s(0) + f32s(0, 1, 0, 0))
    k += chunk(b"KEYS", i32s(1) + i32s(0) + f32s(1, 2, 3) + i32s(5) + f32s(4, 5, 6))
    write(os.path.join(d, "keys.b3d"), chunk(b"BB3D", i32s(1) + node("n", k)))
    # SEQS followed by 9 bytes (two numbers) and by 7 bytes (too few).
    write(os.path.join(d, "seqs9.b3d"), chunk(b"BB3D", i32s(1) + node("n", chunk(b"SEQS", cstr("a") + i32s(3, 4) + b"x"))))
    write(os.path.join(d, "seqs7.b3d"), chunk(b"BB3D", i32s(1) + node("n", chunk(b"SEQS", cstr("a") + i32s(3) + b"xyz"))))
    write(os.path.join(d, "riff.b3d"), chunk(b"RIFF", b"abcd"))
    write(os.path.join(d, "neg.b3d"), chunk(b"BB3D", i32s(1) + b"NODE" + i32s(-5)))
    write(os.path.join(d, "empty.b3d"), b"")
    write(os.path.join(d, "cut.b3d"), chunk(b"BB3D", i32s(1) + chunk(b"NODE", cstr("n") + f32s(1, 2))))
    write(os.path.join(d, "nostr.b3d"), chunk(b"BB3D", i32s(1) + b"NODE" + i32s(3) + b"abc"))
    # Nodes nested 300 deep.
    n = node("leaf")
    for _ in range(299):
        n = node("x", n)
    write(os.path.join(d, "deep.b3d"), chunk(b"BB3D", i32s(1) + n))


def main():
    kind = sys.argv[1]
    if kind == "glb-json":
        data = open(sys.argv[2], "rb").read()
        n = struct.unpack_from("<I", data, 12)[0]
        sys.stdout.write(data[20:20 + n].decode().rstrip(" "))
        return
    if kind == "glb-eval":
        data = open(sys.argv[2], "rb").read()
        n = struct.unpack_from("<I", data, 12)[0]
        d = json.loads(data[20:20 + n])
        print(json.dumps(eval(sys.argv[3], {"d": d})))
        return
    d = sys.argv[2]
    os.makedirs(d, exist_ok=True)
    if kind == "gltf":
        gltf_fixtures(d)
    elif kind == "b3d":
        b3d_fixtures(d)
    elif kind == "big":
        big(d, int(sys.argv[3]))
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
