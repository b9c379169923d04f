// The stop-motion tool: natural order (Python's sort key as the oracle), the
// frame listing, the jitter chain's worked values, and runs through the real
// binary for a frames folder (drawings shown in natural order, held, played
// back and forth) and a live clip, with the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "runtime/json.h"
#include "runtime/text.h"
#include "support/cli_cases.h"
#include "support/python_oracle.h"
#include "tests/tools/edit/media_fx.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_edit/stopmotion.h"

namespace {

using namespace vevazizov::master_stopmotion;
using vove::Val;
using zt::contains;
using zt::exact;

// Both sides sort twice: by raw bytes, then with a stable sort on the natural key. Names with
// equal keys, such as img01.png and img1.png or A.png and a.png, therefore keep their byte order
// on both sides. Without the first pass their order would follow the input, and the two lists
// could differ with neither being wrong.
TEST(Stopmotion, NaturalOrderMatchesPython) {
  // The name with bytes d9 a3 holds the Arabic-Indic digit three. Python's \d matches it and int()
  // reads it as 3, so natural_cmp must place it between x2.png and x12.png.
  std::vector<std::string> names = {"frame10.png", "frame2.png", "img1.png", "img01.png", "a.png",     "A.png",
                                    "1.png",       "9b.png",     "10.png",   "shot.png",  "shot2.png", "x\xd9\xa3.png",
                                    "x12.png",     "x2.png",     "B.png",    "img10.png", "img2.png"};
  std::vector<std::string> mine = names;
  std::sort(mine.begin(), mine.end());
  std::stable_sort(mine.begin(), mine.end(), [](const std::string& a, const std::string& b) { return natural_cmp(a, b) < 0; });
  std::string in;
  // A line feed ends each name, the last one included; the script's [:-1] drops the empty piece
  // that leaves after the split.
  for (auto& n : names) in += n + "\n";
  auto py = zt::python_lines(
      "import sys,re\nnames=sorted(sys.stdin.read().split('\\n')[:-1], key=lambda s: s.encode())\n"
      "key=lambda n:[int(p) if i%2 else p.lower() for i,p in enumerate(re.split(r'(\\d+)', n))]\n"
      "print('\\n'.join(sorted(names, key=key)))",
      in);
  EXPECT_EQ(mine, py.lines);
  // Digit runs compare as integers, so 01 equals 1 and the two names tie.
  EXPECT_EQ(natural_cmp("img01.png", "img1.png"), 0);
  // The keys are "shot", 2, ".png" against the single piece "shot.png". "shot" is a prefix of
  // "shot.png" and so sorts first, which puts the numbered name ahead.
  EXPECT_EQ(natural_cmp("shot2.png", "shot.png"), -1);
}

TEST(Stopmotion, ListingAndChain) {
  zt::TempDir d;
  // The entry dir.png/x makes a folder named dir.png. It is expected in the listing, so entries
  // are picked by name and not by being regular files.
  for (const char* n : {"frame10.png", "frame2.png", "._frame1.png", "notes.txt", "FRAME.JPEG", "dir.png/x"})
    zt::write_file(d.file(std::string("f/") + n), "x");
  std::vector<std::string> l = list_frames(d.file("f"));
  // The listing returns paths that start with the folder as it was passed; cutting that prefix
  // leaves names to compare.
  for (auto& p : l) p = p.substr(d.file("f/").size());
  // FRAME.JPEG comes last because its first key piece is the whole of "frame.jpeg", which sorts
  // after the "frame" of the numbered names. Its extension is also accepted in capitals.
  EXPECT_EQ(l, (std::vector<std::string>{"dir.png", "frame2.png", "frame10.png", "FRAME.JPEG"}));
  // Gives the refusal as "code: message", or an empty string when the listing succeeds, so a
  // missing exception shows up as a failed comparison.
  auto fail = [](const std::string& path) {
    try {
      list_frames(path);
    } catch (const vevazizov::master_mk::EditError& e) {
      return std::to_string(e.code) + ": " + e.what();
    }
    return std::string();
  };
  zt::write_file(d.file("e/notes.txt"), "x");
  EXPECT_EQ(fail(d.file("e")), "2: no images in " + d.file("e") + " (png, jpg, webp, bmp, tif)");
  EXPECT_EQ(fail(d.file("e/notes.txt")), "2: not a folder: " + d.file("e/notes.txt"));
  // With the three amplitudes at zero no rotate, crop or eq filter is written, and just the sample
  // aspect ratio remains.
  EXPECT_EQ(jitter_chain(1080, 1920, 0, 0, 0, 1, "n"), "setsar=1");
  const std::string c = jitter_chain(1080, 1920, 5.4, 0.5, 0, 1, "floor(n/2)");
  // The angle is given in degrees and written in radians: 0.5 x pi / 180 = 0.008727.
  EXPECT_EQ(c.substr(0, c.find("*(2*")), "rotate=a='0.008727");
  // The last argument is pasted into the sine in place of the frame number. floor(n/2) has the
  // same value for frames 0 and 1, then for 2 and 3, so both frames of a drawing held twice get
  // the same wobble.
  EXPECT_NE(c.find("sin(floor(n/2)*12.9898+13.4364)*43758.5453"), std::string::npos);
  // The margin here is 16: the crop takes 2 x 16 = 32 from each dimension and starts 16 in, which
  // leaves room to shift by 5.4 either way. x and y use different sine factors, so the two axes do
  // not move together.
  EXPECT_NE(c.find("crop=w=iw-32:h=ih-32:x='16+5.400*(2*(sin(floor(n/2)*78.2330+84.7434)"), std::string::npos) << c;
  EXPECT_NE(c.find(":y='16+5.400*(2*(sin(floor(n/2)*39.3468+76.3775)"), std::string::npos);
  // The crop makes the picture smaller, so it is scaled back to the requested size.
  EXPECT_NE(c.find(",scale=1080:1920:flags=bicubic,setsar=1"), std::string::npos);
  // Without rotation the margin shrinks to 8 and the crop takes 16, and the chain must open with
  // the crop since no rotate precedes it.
  const std::string f = jitter_chain(1080, 1920, 5.4, 0, 0.01, 0, "n");
  EXPECT_EQ(f.rfind("crop=w=iw-16:h=ih-16:x='8+5.400*(2*(sin(n*78.2330+75.7954)", 0), 0u) << f;
  EXPECT_NE(f.find("eq=brightness='0.0100*(2*(sin(n*93.9898+25.8917)"), std::string::npos);
  EXPECT_EQ(jitter_margin(1080, 1920, 5.4, -3), 8);  // a negative rotation adds nothing
  EXPECT_EQ(encode_args(0)[3], "0");
  EXPECT_TRUE(colour_token("#F4EFE6"));
  EXPECT_TRUE(colour_token("white@0.5"));
  // In ffmpeg's graph syntax brackets name links, a semicolon starts another chain and a colon
  // another option, so a colour holding them would be read as more than a colour.
  EXPECT_FALSE(colour_token("red[x];movie=/etc/passwd"));
  EXPECT_FALSE(colour_token("black:s=1x1"));
}

// The colours of the output frames, one letter each (r, g, b or ?).
std::string frame_colours(const std::string& film) {
  // Each frame is averaged down to one pixel and written as raw rgb24, so the output is three
  // bytes a frame, in playing order.
  zt::CmdResult r = zt::run({"ffmpeg", "-nostdin", "-v", "error", "-i", film, "-vf", "scale=1:1", "-f", "rawvideo",
                             "-pix_fmt", "rgb24", "-"});
  std::string s;
  for (size_t i = 0; i + 2 < r.out.size(); i += 3) {
    // Taken as unsigned: where char is signed, a full 255 would read as -1 and fail the > 150
    // tests.
    const unsigned char R = r.out[i], G = r.out[i + 1], B = r.out[i + 2];
    // The wide limits absorb encoding loss and mixed frames: three quarters red with one quarter
    // blue averages about 191, 0, 64 and still reads as r.
    s += R > 150 && G < 100 && B < 100 ? 'r' : G > 150 && R < 100 && B < 100 ? 'g' : B > 150 && R < 100 && G < 100 ? 'b' : '?';
  }
  return s;
}

TEST(Stopmotion, FramesRunInNaturalOrder) {
  zt::TempDir d;
  // Writing a file creates the folder, which ffmpeg would not do for its output.
  zt::write_file(d.file("f/.keep"), "");
  edit_fx::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", d.file("f/frame1.png")});
  edit_fx::ffmpeg({"-f", "lavfi", "-i", "color=c=lime:s=48x64", "-frames:v", "1", d.file("f/frame2.png")});
  edit_fx::ffmpeg({"-f", "lavfi", "-i", "color=c=blue@0.0:s=64x64,format=rgba", "-frames:v", "1", d.file("f/frame10.png")});
  zt::CmdOptions o;
  o.cwd = d.path;
  zt::CmdResult r = zt::run_tool({"master-edit/stopmotion", "f", "-o", "out/film.mp4", "--size", "64x64", "--jitter", "0",
                                  "--rotate", "0", "--pingpong", "--hold", "1", "--bg", "blue", "--json"},
                                 o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Val s = vove::loads(r.out);
  // Back and forth over three drawings gives 1, 2, 3, 2: neither end is repeated. At hold 1 that
  // is 4 frames, and at the default 12 drawings a second 4 / 12 = 0.333 s.
  EXPECT_EQ(vove::get(s, "drawings").i, 4);
  EXPECT_EQ(vove::get(s, "frames").i, 4);
  EXPECT_EQ(vove::get(s, "duration_s").f, 0.333);
  // Red, green, the transparent drawing on the blue background, green again.
  EXPECT_EQ(frame_colours(d.file("out/film.mp4")), "rgbg");
  r = zt::run_tool({"master-edit/stopmotion", "f", "-o", "film2.mov", "--size", "64x64", "--loop", "2", "--end-hold", "0.5"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "stopmotion: frames, 12 drawings/s held 2 -> 24 fps, 64x64\n  wrote: " + d.file("film2.mov") + "\n");
  // 3 drawings x 2 loops x the default hold of 2 = 12 frames, which is 0.5 s at 24 fps, plus the
  // end hold of 0.5 s.
  EXPECT_NEAR(edit_fx::duration_of(d.file("film2.mov"), "v:0"), 12 / 24.0 + 0.5, 0.05);
  // Counts leftover work files beside both outputs. grep exits with 1 when it counts none, hence
  // the || true.
  zt::CmdResult ls = zt::run({"sh", "-c", "ls -a " + d.path + " " + d.file("out") + " | grep -c '^\\.stopmotion' || true"});
  EXPECT_EQ(ls.out, "0\n");
}

TEST(Stopmotion, LiveClipAndRefusals) {
  zt::TempDir d;
  edit_fx::bursts_clip(d.path, "talk.mp4");
  // The name passes the listing, so the rows that refuse an option value or a frame count do so
  // before any image is decoded; the broken image row gets as far as ffmpeg and exits with 1, not
  // 2.
  zt::write_file(d.file("f/a.png"), "not really a png");
  std::vector<zt::CliCase> cases = {
      {.name = "live clip", .args = {"master-edit/stopmotion", "--from-video", "talk.mp4", "-o", "sm.mp4", "--fps", "8", "--hold", "3"},
       .out = exact("stopmotion: from-video, 8 drawings/s held 3 -> 24 fps, 160x90\n  wrote: " + d.file("sm.mp4") + "\n")},
      {.name = "clip onto itself", .args = {"master-edit/stopmotion", "--from-video", "talk.mp4", "-o", "./talk.mp4"},
       .err = exact("error: output would overwrite the input: ./talk.mp4\n"), .exit_code = 2},
      {.name = "neither input", .args = {"master-edit/stopmotion", "-o", "x.mp4"},
       .err = contains("stopmotion: error: give a frames folder or --from-video CLIP (one of them)\n"), .exit_code = 2},
      {.name = "fps and hold", .args = {"master-edit/stopmotion", "f", "-o", "x.mp4", "--fps", "0.5"},
       .err = contains("stopmotion: error: --fps must be 1-30 and --hold 1-8\n"), .exit_code = 2},
      {.name = "rate", .args = {"master-edit/stopmotion", "f", "-o", "x.mp4", "--fps", "30", "--hold", "3"},
       .err = contains("stopmotion: error: fps x hold must be <= 60\n"), .exit_code = 2},
      {.name = "graph in the colour", .args = {"master-edit/stopmotion", "f", "-o", "x.mp4", "--bg", "red[x];movie=/etc/passwd"},
       .err = contains("stopmotion: error: --bg must be a colour"), .exit_code = 2},
      {.name = "end hold", .args = {"master-edit/stopmotion", "f", "-o", "x.mp4", "--end-hold", "nan"},
       .err = contains("stopmotion: error: --end-hold must be 0-3600 seconds\n"), .exit_code = 2},
      {.name = "runaway loop", .args = {"master-edit/stopmotion", "f", "-o", "x.mp4", "--loop", "1000000"},
       .err = exact("error: loop x drawings x hold would make more than 1000000 frames\n"), .exit_code = 2},
      {.name = "wobble larger than the canvas", .args = {"master-edit/stopmotion", "f", "-o", "x.mp4", "--size", "16x16", "--jitter", "10"},
       .err = exact("error: the wobble (--jitter/--rotate) leaves no picture on a 16x16 canvas\n"), .exit_code = 2},
      {.name = "broken image", .args = {"master-edit/stopmotion", "f", "-o", "x.mp4", "--size", "64x64"},
       .err = contains("error: ffmpeg failed (exit "), .exit_code = 1, .files_after = {{"x.mp4", zt::absent()}}},
      {.name = "not a folder", .args = {"master-edit/stopmotion", "talk.mp4", "-o", "x.mp4"},
       .err = exact("error: not a folder: talk.mp4\n"), .exit_code = 2},
  };
  zt::run_cli_cases(cases, d.path);
  // sm.mp4 is what the first row left behind. Lowering the clip to 8 drawings a second must change
  // neither its length nor that of its sound.
  EXPECT_NEAR(edit_fx::duration_of(d.file("sm.mp4"), "v:0"), 10.0, 0.1);
  EXPECT_NEAR(edit_fx::duration_of(d.file("sm.mp4"), "a:0"), 10.0, 0.1);
}

}  // namespace
