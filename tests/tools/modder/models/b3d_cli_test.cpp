// qv b3d through the real binary on Blitz3D files made by gen.py: the dump
// and its summary, the reader's refusals (and the nesting limit), the
// skinned GLB pair, the worked keyframe module, viewmodel frames, and the
// hostile model JSONs (frame ranges, zero rotations, bone counts, weights).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

std::string gen() { return std::string(zt::source_dir()) + "/tests/tools/modder/models/gen.py"; }

void make(const std::string& kind, const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", gen(), kind, dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

zt::CmdResult qv(const std::vector<std::string>& args, const std::string& cwd,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
  zt::CmdOptions o;
  o.cwd = cwd;
  o.env = std::move(env);
  std::vector<std::string> a{"qv"};
  a.insert(a.end(), args.begin(), args.end());
  return zt::run_tool(a, o);
}

// What python reads from a GLB: an expression over its JSON document d.
std::string glb_key(const std::string& file, const std::string& expr) {
  zt::CmdResult r = zt::run({"python3", gen(), "glb-eval", file, expr});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

const char* const kDump = R"J({"texs": [{"file": "C:\\art\\arms.png", "flags": 4, "blend": 2, "pos": [0.0, 0.0], "scale": [1.0, 1.0], "rot": 0.0}], "brus": [{"name": "arms", "rgba": [1.0, 1.0, 1.0, 1.0], "shininess": 0.0, "blend": 1, "fx": 0, "textures": [0]}, {"name": "skin", "rgba": [0.5, 0.10000000149011612, 0.20000000298023224, 1.0], "shininess": 0.0, "blend": 1, "fx": 0, "textures": [-1]}], "root": {"name": "Scene", "pos": [0.0, 0.0, 0.0], "scale": [1.0, 1.0, 1.0], "rot": [1.0, 0.0, 0.0, 0.0], "children": [{"name": "arm", "pos": [0.5, 0.0, 0.0], "scale": [1.0, 1.0, 1.0], "rot": [1.0, 0.0, 0.0, 0.0], "children": [{"name": "hand", "pos": [0.25, 0.0, 0.0], "scale": [1.0, 1.0, 1.0], "rot": [1.0, 0.0, 0.0, 0.0], "children": [], "bone": [[3, 0.5]]}], "bone": [[1, 1.0], [3, 0.5]], "keys": [{"frame": 1, "pos": [0.5, 0.0, 0.0]}, {"frame": 5, "pos": [0.5, 0.25, 0.0], "rot": [0.9238795042037964, 0.0, 0.0, 0.3826833963394165]}, {"frame": 9, "pos": [0.5, 0.5, 0.0]}]}], "mesh": {"brush": -1, "verts": {"pos": [[0.0, 0.0, 2.0], [1.0, 0.0, 2.0], [0.0, 1.0, 2.0], [1.0, 1.0, 2.0], [0.0, -1.0, 2.0]], "normal": [[0.0, 0.0, -1.0], [0.0, 0.0, -1.0], [0.0, 0.0, -1.0], [0.0, 0.0, -1.0], [0.0, 0.0, -1.0]], "color": [], "uv": [[0.0, 0.5], [0.25, 0.5], [0.5, 0.5], [0.75, 0.5], [1.0, 0.5]]}, "surfaces": [{"brush": 0, "tris": [[0, 1, 2], [1, 3, 2]]}, {"brush": 1, "tris": [[0, 4, 1]]}]}, "anim": {"flags": 0, "frames": 10, "fps": 30.0}, "seqs": [{"name": "idle", "first": 1, "last": 9, "rest": []}], "unknown": ["XTRA", "éABC"]}, "version": 1})J";

TEST(QvB3dCli, DumpWritesTheModelJson) {
  zt::TempDir t;
  make("b3d", t.path);
  std::vector<CliCase> cases = {
      {.name = "the viewmodel", .args = {"qv", "b3d", "dump", "model.b3d", "model.json"},
       .out = exact("texs ['C:\\\\art\\\\arms.png']\nbrus [('arms', [0], 1, 0), ('skin', [-1], 1, 0)]\n"
                    "Scene MESH 5 verts, surfaces [(0, 2), (1, 1)] | anim {'flags': 0, 'frames': 10, 'fps': 30.0} | "
                    "seqs [('idle', 1, 9)]\n  arm bone 2 | keys 3\n    hand bone 1\n"),
       .files_after = {{"model.json", exact(kDump)}}},
      {.name = "two KEYS chunks merged by frame", .args = {"qv", "b3d", "dump", "keys.b3d", "keys.json"},
       .out = exact("texs []\nbrus []\nn keys 3\n"),
       .files_after = {{"keys.json", contains("\"keys\": [{\"frame\": 0, \"rot\": [0.0, 1.0, 0.0, 0.0], \"pos\": [1.0, "
                                              "2.0, 3.0]}, {\"frame\": 5, \"pos\": [4.0, 5.0, 6.0]}, {\"frame\": 10, "
                                              "\"rot\": [1.0, 0.0, 0.0, 0.0]}]")}}},
      {.name = "SEQS with 9 bytes: two numbers", .args = {"qv", "b3d", "dump", "seqs9.b3d", "s.json"},
       .out = exact("texs []\nbrus []\nn seqs [('a', 3, 4)]\n")},
      {.name = "SEQS with 7 bytes", .args = {"qv", "b3d", "dump", "seqs7.b3d", "s7.json"},
       .err = exact("qv: b3d: SEQS chunk with fewer than two frame numbers\n"), .exit_code = 1,
       .files_after = {{"s7.json", absent()}}},
      {.name = "not Blitz3D", .args = {"qv", "b3d", "dump", "riff.b3d", "r.json"},
       .err = exact("qv: not a Blitz3D file: top chunk 'RIFF' (expected 'BB3D')\n"), .exit_code = 1},
      {.name = "negative size", .args = {"qv", "b3d", "dump", "neg.b3d", "n.json"},
       .err = exact("qv: b3d: negative chunk size in NODE\n"), .exit_code = 1},
      {.name = "cut short", .args = {"qv", "b3d", "dump", "cut.b3d", "c.json"},
       .err = exact("qv: b3d: unexpected end of file at offset 30\n"), .exit_code = 1},
      {.name = "unterminated name", .args = {"qv", "b3d", "dump", "nostr.b3d", "c.json"},
       .err = exact("qv: b3d: unterminated string at offset 20\n"), .exit_code = 1},
      // Each level of nodes costs two JSON levels: 256 keeps every dumped
      // model readable by build, anim and render.
      {.name = "nodes 300 deep", .args = {"qv", "b3d", "dump", "deep.b3d", "d.json"},
       .err = exact("qv: b3d: nodes nested deeper than 256 at offset 12812\n"), .exit_code = 1,
       .files_after = {{"d.json", absent()}}},
      {.name = "empty file", .args = {"qv", "b3d", "dump", "empty.b3d", "e.json"},
       .out = exact("texs []\nbrus []\n"), .err = exact("qv: the file has no root NODE\n"), .exit_code = 1,
       .files_after = {{"e.json", exact("{\"texs\": [], \"brus\": [], \"root\": null}")}}},
      {.name = "the group without a command shows its help", .args = {"qv", "b3d"},
       .out = contains("    qv b3d render OUT.json frames/ 74 1 45 60 120            # frames from the viewmodel camera "
                       "(Blitz origin, looking +z)\n"),
       .exit_code = 0},
      {.name = "a folder", .args = {"qv", "b3d", "dump", ".", "f.json"},
       .err = exact("qv: no such file: .\n"), .exit_code = 1},
  };
  zt::run_cli_cases(cases, t.path);
}

TEST(QvB3dCli, BuildWritesTheSkinnedPair) {
  zt::TempDir t;
  make("b3d", t.path);
  ASSERT_EQ(qv({"b3d", "dump", "model.b3d", "model.json"}, t.path).exit_code, 0);
  zt::CmdResult r = qv({"b3d", "build", "model.json", "out", "--scale", "0.5", "--tex-dir", "."}, t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "VMBUILD {\"bones\": 2, \"meshes\": [[\"arms\", 2, 4, 2], [\"skin\", 1, 3, 1]], \"frames\": [1, 9], "
                   "\"files\": [\"out/model.glb\", \"out/model.preview.glb\"]}\n");
  const std::string glb = t.file("out/model.glb"), preview = t.file("out/model.preview.glb");
  // A material culls back faces: the winding is reversed with the mirror.
  EXPECT_EQ(glb_key(glb, "[m['doubleSided'] for m in d['materials']]"), "[false, false]\n");
  EXPECT_EQ(glb_key(glb, "d['materials'][0]"),
            "{\"name\": \"arms\", \"alphaMode\": \"MASK\", \"alphaCutoff\": 0.5, \"pbrMetallicRoughness\": "
            "{\"baseColorFactor\": [1.0, 1.0, 1.0, 1.0], \"metallicFactor\": 0.0, \"roughnessFactor\": 0.8, "
            "\"baseColorTexture\": {\"index\": 0}}, \"doubleSided\": false}\n");
  EXPECT_EQ(glb_key(glb, "[d['scenes'], d['nodes'][:3], d['skins'], d['images']]"),
            "[[{\"nodes\": [0, 4, 5]}], [{\"name\": \"model_rig\", \"children\": [1]}, {\"name\": \"Scene\", "
            "\"translation\": [-0.0, 0.0, 0.0], \"rotation\": [0.0, 0.0, 0.0, 1.0], \"children\": [2]}, {\"name\": "
            "\"arm\", \"translation\": [-0.25, 0.0, 0.0], \"rotation\": [0.0, 0.0, 0.0, 1.0], \"children\": [3]}], "
            "[{\"name\": \"model_rig\", \"skeleton\": 0, \"joints\": [0, 2, 3], \"inverseBindMatrices\": 12}], "
            "[{\"bufferView\": 6, \"mimeType\": \"image/png\", \"name\": \"arms.png\"}]]\n");
  EXPECT_EQ(glb_key(glb, "'animations' in d"), "false\n");
  // Keys at 1, 5 and 9 at 30 fps: three samples of the arm, none of the root.
  EXPECT_EQ(glb_key(preview, "[d['animations'][0]['channels'], d['accessors'][13]['max']]"),
            "[[{\"sampler\": 0, \"target\": {\"node\": 2, \"path\": \"translation\"}}, {\"sampler\": 1, \"target\": "
            "{\"node\": 2, \"path\": \"rotation\"}}], [0.2666666805744171]]\n");
  // The preview's buffer begins with the model's.
  const std::string a = zt::read_file(glb), b = zt::read_file(preview);
  auto bin = [](const std::string& f) {
    std::uint32_t j;
    std::memcpy(&j, f.data() + 12, 4);
    return f.substr(28 + j);
  };
  ASSERT_GT(bin(b).size(), bin(a).size());
  EXPECT_EQ(bin(b).substr(0, bin(a).size()), bin(a));

  zt::write_file(t.file("nomesh.json"), R"({"root": {"name": "r"}})");
  zt::write_file(t.file("badtri.json"),
                 R"({"root": {"name": "r", "mesh": {"verts": {"pos": [[0,0,0]]}, "surfaces": [{"brush": 0, "tris": [[0, 5, -1]]}]}}})");
  std::vector<CliCase> cases = {
      {.name = "no mesh", .args = {"qv", "b3d", "build", "nomesh.json", "o1"},
       .err = exact("qv: build: the root node has no mesh\n"), .exit_code = 1, .files_after = {{"o1", absent()}}},
      {.name = "smallest bad index, negative first", .args = {"qv", "b3d", "build", "badtri.json", "o2"},
       .err = exact("qv: build: triangle uses vertex -1, past the end of the vertex list\n"), .exit_code = 1,
       .files_after = {{"o2", absent()}}},
      {.name = "a --tex file that is not there", .args = {"qv", "b3d", "build", "model.json", "o3", "--tex", "arms=gone.png"},
       .err = exact("qv: build: texture not found: gone.png\n"), .exit_code = 1, .files_after = {{"o3", absent()}}},
      {.name = "--tex without =", .args = {"qv", "b3d", "build", "model.json", "o4", "--tex", "arms"},
       .err = exact("qv: --tex wants BRUSH=PATH, got arms\n"), .exit_code = 1},
      {.name = "not a dump", .args = {"qv", "b3d", "build", "nomesh.json", "o5"}, .exit_code = 1},
  };
  cases.back().files = {{"nomesh.json", "{\"texs\": []}"}};
  cases.back().err = exact("qv: nomesh.json: not a `qv b3d dump` JSON (no root node)\n");
  zt::run_cli_cases(cases, t.path);
}

// Hostile model JSONs: a weight that is not a number, and more bones than
// 16-bit joint indices hold.
TEST(QvB3dCli, BuildBoundsJointsAndWeights) {
  zt::TempDir t;
  zt::write_file(t.file("nan.json"), R"({"root": {"name": "r", "mesh": {"verts": {"pos": [[0,0,0],[1,0,0],[0,1,0]]},
      "surfaces": [{"brush": 0, "tris": [[0, 1, 2]]}]}, "children": [{"name": "a", "bone": [[0, NaN], [0, 0.5]]},
      {"name": "b", "bone": [[0, 0.25]]}]}})");
  zt::CmdResult r = qv({"b3d", "build", "nan.json", "o"}, t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("[\"brush0\", 1, 3, 2]"), std::string::npos) << r.out;
  std::string many = R"({"root": {"name": "r", "mesh": {"verts": {"pos": []}, "surfaces": []}, "children": [)";
  for (int i = 0; i < 65536; ++i) many += std::string(i ? "," : "") + "{}";
  zt::write_file(t.file("many.json"), many + "]}}");
  r = qv({"b3d", "build", "many.json", "o2"}, t.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "qv: build: more than 65535 bones\n");
  EXPECT_FALSE(zt::file_exists(t.file("o2")));
}

// A texture that is neither PNG nor JPEG is embedded as a PNG of its pixels
// under its own name; a surface of more than 20,000 triangles is warned about.
TEST(QvB3dCli, BuildConvertsTexturesAndWarnsOfBigMeshes) {
  zt::TempDir t;
  ASSERT_EQ(zt::run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:s=2x2", "-frames:v", "1",
                     t.file("blue.bmp")})
                .exit_code,
            0);
  std::string big = R"({"brus": [{"name": "skin", "rgba": [1, 1, 1], "textures": []}],
      "root": {"name": "r", "mesh": {"verts": {"pos": [[0,0,0],[1,0,0],[0,1,0]], "normal": [[0,0,1]]},
      "surfaces": [{"brush": 0, "tris": [)";
  for (int i = 0; i < 20001; ++i) big += std::string(i ? "," : "") + "[0,1,2]";
  zt::write_file(t.file("big.json"), big + "]}]}}}");
  zt::CmdResult r = qv({"b3d", "build", "big.json", "o", "--tex", "skin=blue.bmp"}, t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "qv: warning: skin has 20001 triangles; Roblox allows 20,000 per mesh\n");
  EXPECT_EQ(r.out, "VMBUILD {\"bones\": 0, \"meshes\": [[\"skin\", 20001, 3, 0]], \"frames\": [1, 1], \"files\": "
                   "[\"o/big.glb\", \"o/big.preview.glb\"]}\n");
  const std::string glb = t.file("o/big.glb");
  EXPECT_EQ(glb_key(glb, "[d['images'], d['materials'][0]['pbrMetallicRoughness']['baseColorFactor'], "
                         "'NORMAL' in d['meshes'][0]['primitives'][0]['attributes']]"),
            "[[{\"bufferView\": 5, \"mimeType\": \"image/png\", \"name\": \"blue.bmp\"}], [1.0, 1.0, 1.0, 1.0], false]\n");
  // No key in the range: both files are the same bytes.
  EXPECT_EQ(zt::read_file(glb), zt::read_file(t.file("o/big.preview.glb")));
}

TEST(QvB3dCli, AnimWritesTheKeyframeModule) {
  zt::TempDir t;
  zt::write_file(t.file("demo.json"), R"({"root": {"name": "root", "seqs": [{"name": "all", "first": 1, "last": 1}],
      "children": [{"name": "arm", "pos": [1, 2, 3], "rot": [1, 0, 0, 0]}]}})");
  const std::string luau =
      "-- GENERATED by vm_anim_data from the demo model's keyframes; keep the model's credit and licence with it.\n"
      "-- Do not edit: re-run the tool. Layout and spaces: see the tool's docstring.\n"
      "return {\n\tName = \"demo\",\n\tScale = 0.1,\n\tFps = 20,\n\tFirst = 1,\n\tLast = 1,\n\tPosQ = 16000.0,\n"
      "\tSeqs = {\n\t\tall = { 1, 1 },\n\t},\n"
      "\t-- { name, parent (0 = mesh root), rest pos, rest quat {x, y, z, w}, static }\n"
      "\tNodes = {\n"
      "\t\t{ \"arm\", 0, { -0.100000, 0.200000, 0.300000 }, { -0.000000, 0.000000, 0.000000, 1.000000 }, true },\n"
      "\t},\n\tBlob = \"wPmADMASAAAAAAAA/38=\",\n}\n";
  // Node names and sequence names that are not plain Luau names.
  zt::write_file(t.file("names.json"),
                 R"({"root": {"name": "r", "anim": {"fps": 30.0}, "seqs": [{"name": "end", "first": 0, "last": 1},
      {"name": "a\"b", "first": 0, "last": 0}], "children": [{"name": "q\"\n", "pos": [0, 0, 0], "rot": [0, 0, 0, 0],
      "keys": [{"frame": 1, "rot": [0.1, 0.995, 0, 0]}]}]}})");
  zt::write_file(t.file("long.json"), R"({"root": {"name": "r", "seqs": [{"name": "all", "first": -2147483648,
      "last": 2147483647}], "children": [{"name": "a", "pos": [0, 0, 0], "rot": [1, 0, 0, 0]}]}})");
  zt::write_file(t.file("far.json"), R"({"root": {"name": "r", "seqs": [{"name": "all", "first": 0, "last": 0}],
      "children": [{"name": "a", "pos": [40, 0, 0], "rot": [1, 0, 0, 0]}]}})");
  std::vector<CliCase> cases = {
      {.name = "the worked example", .args = {"qv", "b3d", "anim", "demo.json", "vm.luau", "--scale", "0.1", "--name", "demo"},
       .out = exact("{\"nodes\": 1, \"static\": 1, \"bytes\": 14, \"luau_chars\": 537}\n"),
       .files_after = {{"vm.luau", exact(luau)}}},
      // A zero rotation is the identity, never "nan"; the second frame's
      // quaternion is written as it was keyed (w = 0.1 before the flip).
      {.name = "escaped names, zero rotation", .args = {"qv", "b3d", "anim", "names.json", "n.luau", "--scale", "1",
                                                        "--name", "n"},
       .out = exact("{\"nodes\": 1, \"static\": 0, \"bytes\": 28, \"luau_chars\": 585}\n"),
       .files_after = {{"n.luau", contains("\tFps = 30.0,\n\tFirst = 0,\n\tLast = 1,\n\tPosQ = 16000.0,\n\tSeqs = {\n"
                                           "\t\t[\"end\"] = { 0, 1 },\n\t\t[\"a\\\"b\"] = { 0, 0 },\n\t},\n")},
                       {"n.luau", contains("\t\t{ \"q\\\"\\010\", 0, { -0.000000, 0.000000, 0.000000 }, { -0.000000, "
                                           "0.000000, 0.000000, 1.000000 }, false },\n")}}},
      {.name = "a range of 2^32 frames", .args = {"qv", "b3d", "anim", "long.json", "l.luau", "--scale", "1", "--name", "l"},
       .files = {{"l.luau", "old"}},
       .err = exact("qv: anim: the frame range -2147483648..2147483647 is too long\n"), .exit_code = 1,
       .files_after = {{"l.luau", exact("old")}}},
      {.name = "out of int16", .args = {"qv", "b3d", "anim", "far.json", "f.luau", "--scale", "1", "--name", "f"},
       .err = exact("qv: anim: value out of int16 range for node a (lower --scale)\n"), .exit_code = 1,
       .files_after = {{"f.luau", absent()}}},
      {.name = "no seqs", .args = {"qv", "b3d", "anim", "noseq.json", "x.luau", "--scale", "1", "--name", "x"},
       .files = {{"noseq.json", "{\"root\": {}}"}},
       .err = contains("qv: anim: the root node has no seqs: add one to the JSON first"), .exit_code = 1},
      {.name = "--name is required", .args = {"qv", "b3d", "anim", "demo.json", "x.luau", "--scale", "1"},
       .err = contains("the following arguments are required: --name"), .exit_code = 2},
  };
  for (CliCase& c : cases)
    for (const char* f : {"demo.json", "names.json", "long.json", "far.json"}) c.files.push_back({f, zt::read_file(t.file(f))});
  zt::run_cli_cases(cases);
  // The blob of the escaped-names module: frame 0 at rest (the zero
  // rotation as the identity), frame 1 with the keyed rotation: x -32603, w 3277.
  zt::CmdResult r = qv({"b3d", "anim", "names.json", "n.luau", "--scale", "1", "--name", "n"}, t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = zt::read_file(t.file("n.luau"));
  EXPECT_NE(text.find("\tBlob = \"AAAAAAAAAAAAAAAA/38AAAAAAAClgAAAAADNDA==\",\n"), std::string::npos) << text;
}

TEST(QvB3dCli, RenderDrawsViewmodelFrames) {
  zt::TempDir t;
  make("b3d", t.path);
  ASSERT_EQ(qv({"b3d", "dump", "model.b3d", "model.json"}, t.path).exit_code, 0);
  std::map<std::string, std::string> first;
  for (const char* n : {"1", "16"}) {
    const std::string dir = std::string("frames") + n;
    zt::CmdResult r = qv({"b3d", "render", "model.json", dir, "74", "1", "5", "9", "5", "-5", "--tex-dir", ".",
                          "--size", "64x36"},
                         t.path, {{"QV_RENDER_THREADS", n}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "rendered 5 frames -> " + dir + "  (pack a contact sheet with `qv sprite sheet`)\n");
    for (const char* f : {"f001.png", "f005.png", "f009.png", "f-05.png"}) {
      const std::string bytes = zt::read_file(t.file(dir + "/" + f));
      ASSERT_FALSE(bytes.empty()) << f;
      if (first.count(f)) EXPECT_EQ(bytes, first[f]) << f;
      else first[f] = bytes;
    }
  }
  // Opaque frames on the dark background; the arm moves between frames 1 and 9.
  const std::string a = qvt::pixels(t.file("frames1/f001.png")), b = qvt::pixels(t.file("frames1/f009.png"));
  EXPECT_EQ(a.substr(0, 14), "64 36\n3f3f3fff");
  EXPECT_NE(a, b);
  EXPECT_EQ(qvt::pixels(t.file("frames1/f-05.png")), a);  // before the first key: the first key's pose
  std::vector<CliCase> cases = {
      {.name = "hfov 0", .args = {"qv", "b3d", "render", "model.json", "o", "0", "1"},
       .err = exact("qv: hfov must be between 0 and 180 degrees\n"), .exit_code = 1, .files_after = {{"o", absent()}}},
      {.name = "hfov nan", .args = {"qv", "b3d", "render", "model.json", "o", "nan", "1"},
       .err = exact("qv: hfov must be between 0 and 180 degrees\n"), .exit_code = 1},
      {.name = "size 0", .args = {"qv", "b3d", "render", "model.json", "o", "74", "1", "--size", "0x10"},
       .err = exact("qv: --size must be between 1 and 8192 px\n"), .exit_code = 1},
      {.name = "size too big", .args = {"qv", "b3d", "render", "model.json", "o", "74", "1", "--size", "100000"},
       .err = exact("qv: --size must be between 1 and 8192 px\n"), .exit_code = 1},
      {.name = "scale inf", .args = {"qv", "b3d", "render", "model.json", "o", "74", "1", "--scale", "inf"},
       .err = exact("qv: --scale must be a finite number\n"), .exit_code = 1},
      {.name = "a vertex past the end", .args = {"qv", "b3d", "render", "bad.json", "o", "74", "1"},
       .files = {{"bad.json", R"({"root": {"mesh": {"verts": {"pos": [[0,0,1]]}, "surfaces": [{"tris": [[0, 0, 1]]}]}}})"}},
       .err = exact("qv: render: triangle uses a vertex past the end of the vertex list\n"), .exit_code = 1,
       .files_after = {{"o", absent()}}},
      {.name = "no mesh", .args = {"qv", "b3d", "render", "nm.json", "o", "74", "1"},
       .files = {{"nm.json", R"({"root": {}})"}},
       .err = exact("qv: render: the root node has no mesh\n"), .exit_code = 1},
      {.name = "no frame numbers", .args = {"qv", "b3d", "render", "model.json", "o", "74"},
       .err = contains("the following arguments are required: frames"), .exit_code = 2},
  };
  for (CliCase& c : cases) c.files.push_back({"model.json", zt::read_file(t.file("model.json"))});
  zt::run_cli_cases(cases);
}

}  // namespace
