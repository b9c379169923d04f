// qv render3d through the real binary on models made by gen.py: the default
// run and its files, option and model refusals (hostile accessor counts,
// files outside the model's folder, geometry that is not numbers), and the
// same frames from one thread and from sixteen.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

std::string gen() { return std::string(zt::source_dir()) + "/tests/tools/modder/models/gen.py"; }

// Returns void because a failing ASSERT leaves its function with a plain return, which gtest
// accepts only in void functions. That return ends just this helper: the calling test carries on
// without its models and then fails at its own checks.
void make(const std::string& kind, const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", gen(), kind, dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Puts the tool name in front of the arguments and runs the command inside cwd, so the tests can
// name models and output folders relative to their temporary folder. Variables in env go along
// with this one command, so a thread count set for one run does not carry over to the next. The
// limit of 120000 ms is two minutes for a whole run.
zt::CmdResult qv(const std::vector<std::string>& args, const std::string& cwd,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
  zt::CmdOptions o;
  o.cwd = cwd;
  o.env = std::move(env);
  o.timeout_ms = 120000;
  std::vector<std::string> a{"qv"};
  a.insert(a.end(), args.begin(), args.end());
  return zt::run_tool(a, o);
}

// Five runs share one temporary folder, and each writes to an output folder of its own, so a file
// found there can only come from the run just made. The runs go from the bare defaults to single
// options, and the expected image counts follow from headings x frames, doubled when a shadow pass
// is asked for.
TEST(QvRender3dCli, DefaultRunAndShadowPass) {
  zt::TempDir t;
  make("gltf", t.path);
  zt::CmdResult r = qv({"render3d", "tri.glb", "out"}, t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The tool prints the resolved output path. Without canonical, a temporary folder reached
  // through a symbolic link would give a different string and the comparison below would fail.
  const std::string out = std::filesystem::canonical(t.path).string() + "/out";
  // rfind with position 0 is a prefix test. The text stops before the thread count, which depends
  // on the machine when QV_RENDER_THREADS is not set. The 16 images are 16 headings with one idle
  // frame.
  EXPECT_EQ(r.out.rfind("rendering 16 images with the built-in renderer (7x7 samples per pixel, ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(") -> " + out + "\nrendered 16 images -> " + out + "\n"), std::string::npos) << r.out;
  for (int h = 0; h < 16; ++h) {
    char name[32];
    std::snprintf(name, sizeof name, "/idle_%02d_000.png", h);
    EXPECT_TRUE(zt::file_exists(out + name)) << name;
  }
  // Without --shadows no _s file may appear beside the colour frame.
  EXPECT_FALSE(zt::file_exists(out + "/idle_00_000_s.png"));
  // The text from qvt::pixels opens with width, height and a newline, so eight characters are
  // enough to check the default canvas of 200x200.
  EXPECT_EQ(qvt::pixels(out + "/idle_00_000.png").substr(0, 8), "200 200\n");

  // Side preset, a small canvas, a shadow pass, frame numbers that widen.
  r = qv({"render3d", "cube.glb", "side", "--preset", "side", "--canvas", "8x6", "--anims", "run:2:walk",
          "--shadows", "--samples", "1"},
         t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The 8 images are 2 headings of the side preset x 2 frames from run:2 x 2 passes, colour and
  // shadow. The four names checked next cover the first and the last heading and frame of both
  // passes.
  EXPECT_NE(r.out.find("rendering 8 images with the built-in renderer (1x1 samples per pixel, "), std::string::npos);
  for (const char* f : {"run_00_000.png", "run_00_000_s.png", "run_01_001.png", "run_01_001_s.png"})
    EXPECT_TRUE(zt::file_exists(t.file(std::string("side/") + f))) << f;
  EXPECT_EQ(qvt::pixels(t.file("side/run_00_000.png")).substr(0, 4), "8 6\n");

  // Supersampling falls back to keep a frame within 16 million samples.
  r = qv({"render3d", "tri.glb", "wide", "--canvas", "1024", "--headings", "1", "--sun", "0"}, t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // At 1024x1024 the usual 7x7 grid would take 51,380,224 samples, and even 4x4 takes 16,777,216.
  // The expected 3x3 needs 9,437,184 and fits.
  EXPECT_NE(r.out.find("rendering 1 images with the built-in renderer (3x3 samples per pixel, "),
            std::string::npos) << r.out;
  // The perspective turntable: 24 headings, counter-clockwise.
  r = qv({"render3d", "cube.glb", "turn", "--preset", "turntable", "--canvas", "12", "--samples", "1"}, t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Headings count from 0, so number 23 is the last of the 24.
  EXPECT_TRUE(zt::file_exists(t.file("turn/idle_23_000.png")));
  EXPECT_NE(qvt::pixels(t.file("turn/idle_05_000.png")).find("ff", 4), std::string::npos);

  // Without sun there is no shadow map: the shadow pass is transparent.
  r = qv({"render3d", "cube.glb", "dark", "--canvas", "4", "--headings", "1", "--sun", "0", "--shadows"}, t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A transparent pixel is four zero bytes, written as eight hex digits. The 4x4 canvas therefore
  // gives 16 x 8 = 128 zeros between the size line and the closing newline.
  EXPECT_EQ(qvt::pixels(t.file("dark/idle_00_000_s.png")), "4 4\n" + std::string(128, '0') + "\n");
}

// The cases share one folder of generated models and name the same output folder, o. Exit code 1
// stands for a value or model that qv refuses, 2 for a choice the option parser rejects, and 0 for
// help. Most messages are compared whole, so a change of wording in the tool has to be made here
// too.
TEST(QvRender3dCli, Refusals) {
  zt::TempDir t;
  make("gltf", t.path);
  // Turns a model name into an absolute path for the last case, which expects the error to repeat
  // the path just as it was given on the command line.
  const std::string p = t.path + "/";
  std::vector<CliCase> cases = {
      {.name = "help", .args = {"qv", "render3d", "--help"},
       .out = contains("    qv render3d model.glb out/ --preset side --canvas 128 --length 110            # platformer: "
                       "facing right + left\n"),
       .exit_code = 0},
      {.name = "motions in the help", .args = {"qv", "render3d", "--help"},
       .out = contains("motions:\n                        bob,walk,lunge,die,wreck,spin,still\n"), .exit_code = 0},
      {.name = "no headings", .args = {"qv", "render3d", "tri.glb", "o", "--headings", "0"},
       .err = exact("qv: --headings must be at least 1\n"), .exit_code = 1},
      {.name = "canvas 0", .args = {"qv", "render3d", "tri.glb", "o", "--canvas", "0"},
       .err = exact("qv: --canvas must be between 1 and 8192 px\n"), .exit_code = 1},
      {.name = "canvas too wide", .args = {"qv", "render3d", "tri.glb", "o", "--canvas", "8193x2"},
       .err = exact("qv: --canvas must be between 1 and 8192 px\n"), .exit_code = 1},
      {.name = "no frames", .args = {"qv", "render3d", "tri.glb", "o", "--anims", "ok:2,a:0:bob"},
       .err = exact("qv: each animation needs at least 1 frame: a\n"), .exit_code = 1},
      {.name = "bad frame count", .args = {"qv", "render3d", "tri.glb", "o", "--anims", "walk:x:bob"},
       .err = exact("qv: bad frame count in --anims: walk:x:bob\n"), .exit_code = 1},
      {.name = "length not a number", .args = {"qv", "render3d", "tri.glb", "o", "--length", "nan"},
       .err = exact("qv: --length must be a finite number\n"), .exit_code = 1},
      {.name = "sun below infinity", .args = {"qv", "render3d", "tri.glb", "o", "--sun-elev", "inf"},
       .err = exact("qv: --sun-elev must be a finite number\n"), .exit_code = 1},
      {.name = "elevation", .args = {"qv", "render3d", "tri.glb", "o", "--elevation=-inf"},
       .err = exact("qv: --elevation must be a finite number\n"), .exit_code = 1},
      {.name = "engine choice", .args = {"qv", "render3d", "tri.glb", "o", "--engine", "blender"},
       .err = contains("invalid choice: 'blender'"), .exit_code = 2},
      {.name = "missing model", .args = {"qv", "render3d", "none.glb", "o"},
       .err = exact("qv: no such file: none.glb\n"), .exit_code = 1},
      {.name = "draco named first whatever the order",
       .args = {"qv", "render3d", "draco.glb", "o"},
       .err = exact("qv: draco.glb: uses KHR_draco_mesh_compression, which this renderer doesn't decode: write the "
                    "GLB without mesh compression (Blender: untick Draco; or `gltf-transform copy in.glb out.glb` "
                    "after decompressing)\n"),
       .exit_code = 1},
      {.name = "ktx2", .args = {"qv", "render3d", "ktx2.glb", "o"},
       .err = exact("qv: texture ktx2.glb image 0 is KTX2/Basis (KHR_texture_basisu): convert the textures to PNG "
                    "or JPEG first (for example `gltf-transform png in.glb out.glb`)\n"),
       .exit_code = 1},
      {.name = "cycle outside the scene", .args = {"qv", "render3d", "cycle.glb", "o"},
       .err = exact("qv: cycle.glb: node hierarchy has a cycle\n"), .exit_code = 1},
      {.name = "lines only", .args = {"qv", "render3d", "lines.glb", "o"},
       .err = exact("qv: lines.glb: no triangle meshes in the scene\n"), .exit_code = 1},
      {.name = "version 1", .args = {"qv", "render3d", "v1.glb", "o"},
       .err = exact("qv: v1.glb: only glTF 2.0 GLB files are supported (version 1)\n"), .exit_code = 1},
      {.name = "truncated chunk", .args = {"qv", "render3d", "short.glb", "o"},
       .err = exact("qv: short.glb: truncated GLB chunk\n"), .exit_code = 1},
      // A count from the header never sizes memory unchecked.
      {.name = "count of 2^60 without a view", .args = {"qv", "render3d", "huge.gltf", "o"},
       .err = exact("qv: huge.gltf: unsupported accessor layout\n"), .exit_code = 1},
      {.name = "count of 2^40 over a 36-byte view", .args = {"qv", "render3d", "pastview.gltf", "o"},
       .err = exact("qv: pastview.gltf: accessor past the end of its bufferView\n"), .exit_code = 1},
      // Files a model names stay in its folder.
      {.name = "parent folder", .args = {"qv", "render3d", "up.gltf", "o"},
       .err = exact("qv: up.gltf: external file outside the model folder: ../secret.bin\n"), .exit_code = 1},
      {.name = "absolute path", .args = {"qv", "render3d", "abs.gltf", "o"},
       .err = exact("qv: abs.gltf: external file outside the model folder: /etc/hostname\n"), .exit_code = 1},
      {.name = "down and back up past the folder", .args = {"qv", "render3d", "sneaky.gltf", "o"},
       .err = exact("qv: sneaky.gltf: external file outside the model folder: sub/../../x.bin\n"), .exit_code = 1},
      {.name = "percent-encoded dots", .args = {"qv", "render3d", "pct.gltf", "o"},
       .err = exact("qv: pct.gltf: external file outside the model folder: %2e%2e/secret.bin\n"), .exit_code = 1},
      {.name = "absolute model path, same rule", .args = {"qv", "render3d", p + "up.gltf", "o"},
       .err = exact("qv: " + p + "up.gltf: external file outside the model folder: ../secret.bin\n"), .exit_code = 1},
  };
  // The folder is passed along so that the cases find the models made above by their bare names.
  zt::run_cli_cases(cases, t.path);
  // Checked once after the whole table, which works because the cases share the folder o: a
  // refused run must not have left a first idle frame there.
  EXPECT_FALSE(zt::file_exists(t.file("o/idle_00_000.png")));
}

// Models that render: a data URI and a file named with %20, a sparse
// accessor, a strip, a fan, a skin, and triangles whose positions are not
// numbers (skipped, the good one still drawn).
TEST(QvRender3dCli, ModelsThatRender) {
  zt::TempDir t;
  make("gltf", t.path);
  // Each model gets its own output folder, such as o_fan.glb, so a frame left by one model cannot
  // satisfy the check of another.
  for (const char* m : {"uri.gltf", "sparse.gltf", "strip.glb", "fan.glb", "skin.glb", "nan.glb"}) {
    zt::CmdResult r = qv({"render3d", m, std::string("o_") + m, "--canvas", "16", "--headings", "1", "--samples", "4"},
                         t.path);
    // EXPECT rather than ASSERT lets the loop go on to the remaining models after a failure; the
    // model's name in the message tells which one broke.
    EXPECT_EQ(r.exit_code, 0) << m << r.err;
    const std::string px = qvt::pixels(t.file(std::string("o_") + m + "/idle_00_000.png"));
    EXPECT_EQ(px.substr(0, 6), "16 16\n") << m;
    // The search starts at 6, just past the size line "16 16\n". A frame of nothing but
    // transparent black holds no ff.
    EXPECT_NE(px.find("ff", 6), std::string::npos) << m << ": nothing drawn";
  }
}

// A JPEG texture goes through ffmpeg by way of a temporary file in the
// output folder, which is gone afterwards.
TEST(QvRender3dCli, JpegTextureThroughFfmpeg) {
  zt::TempDir t;
  make("gltf", t.path);
  // Makes a single 8x8 frame of plain red next to the generated models. This needs the ffmpeg
  // program on the test machine; without it the test stops here.
  ASSERT_EQ(zt::run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1",
                     t.file("red.jpg")})
                .exit_code,
            0);
  // --headings 1 overrides the two headings of the side preset, which leaves one idle frame and so
  // one file to expect.
  zt::CmdResult r = qv({"render3d", "jpg.gltf", "o", "--canvas", "8", "--headings", "1", "--length", "40",
                        "--preset", "side"},
                       t.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(t.file("o"))) {
    ++files;
    // Names a leftover temporary texture directly, where the count below would only show that
    // there is a file too many.
    EXPECT_EQ(e.path().filename().string().rfind(".qv-r3d-tex-", 0), std::string::npos) << e.path();
  }
  EXPECT_EQ(files, 1);
  // The unlit red texel above the ground line, in the middle column.
  const std::string px = qvt::pixels(t.file("o/idle_00_000.png"));
  // The size line "8 8\n" takes 4 characters and each pixel 8 hex digits. Row 2, column 4 is pixel
  // 2 x 8 + 4 = 20, so its text starts at 4 + 20 x 8 = 164.
  const std::size_t centre = 4 + (2 * 8 + 4) * 8;
  // Red comes back as fe rather than ff, since JPEG stores colour with loss. The alpha byte
  // follows three colour bytes, hence the offset of 6 digits in the next check.
  EXPECT_EQ(px.substr(centre, 2), "fe") << px;
  EXPECT_EQ(px.substr(centre + 6, 2), "ff") << px;
}

// Renders the same job twice, with one thread and with sixteen, and compares the PNG files byte
// for byte. A result that depended on the order in which jobs finish would show up as a
// difference.
TEST(QvRender3dCli, OneAndSixteenThreadsGiveTheSameFrames) {
  zt::TempDir t;
  make("gltf", t.path);
  // The empty third argument is a placeholder for the output folder; the loop fills in t1 or t16,
  // so index 2 must stay the folder's place.
  const std::vector<std::string> args = {"render3d", "cube.glb", "", "--canvas", "40x32", "--anims",
                                         "walk:2:walk,die:2:die", "--headings", "4", "--shadows", "--samples", "9", "--length", "20"};
  std::map<std::string, std::string> first;
  for (const char* n : {"1", "16"}) {
    std::vector<std::string> a = args;
    a[2] = std::string("t") + n;
    zt::CmdResult r = qv(a, t.path, {{"QV_RENDER_THREADS", n}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // n[1] is the terminating zero for "1" and the digit 6 for "16", which picks the singular or
    // plural wording. The match also proves that the requested thread count was used.
    EXPECT_NE(r.out.find(std::string(n) + (n[1] ? " threads)" : " thread)")), std::string::npos) << r.out;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.file(a[2]))) {
      ++files;
      const std::string name = e.path().filename().string();
      const std::string bytes = zt::read_file(e.path().string());
      // The single-threaded run fills the map, and the second run is compared with it by file
      // name.
      if (first.count(name)) EXPECT_EQ(bytes, first[name]) << name;
      else first[name] = bytes;
    }
    // Two animations of 2 frames make 4 frames; with 4 headings and 2 passes that is 4 x 4 x 2 =
    // 32 files.
    EXPECT_EQ(files, 32);
  }
  // The frames show something: opaque and transparent pixels in one frame.
  const std::string px = qvt::pixels(t.file("t1/walk_00_000.png"));
  // Guards against two runs that agree merely because both are blank. Eight zeros are the hex text
  // of one transparent black pixel.
  EXPECT_NE(px.find("ff"), std::string::npos);
  EXPECT_NE(px.find("00000000"), std::string::npos);
}

}  // namespace
