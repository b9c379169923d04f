// `qv video`: the group's command line and the hand-over to its six
// commands.
#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/video/video.h"

namespace vevazizov::modder::video {

// Declares the command line of the group and routes each parsed command to the function that does
// the work. reg and main_ are two halves of one contract: reg fixes the command names, argument
// names and types, and main_ reads the same names back as plain strings, so a change in one must
// be made in the other. Results meant for the terminal are printed here for probe, first-frame and
// beats, while contact, mux and compile are handed an output path. The text below is help only;
// its sample EDL is not parsed, so its keys have to be kept in step with the code that reads them
// by hand.
const char* const DOC =
    "Showcase videos: pick moments, cut, title, transition, score, export. ffmpeg only (graphics drawn built in).\n"
    "\n"
    "    qv video probe clip.mp4                              # duration, size, fps, audio\n"
    "    qv video contact clip.mp4 sheet.png --every 2        # timestamped grid of frames: look, then choose in/out "
    "points\n"
    "    qv video first-frame take.mkv                        # first real gameplay frame (skips dark/flat loading "
    "screens)\n"
    "    qv video beats music.mp3                             # tempo + first beat, to cut on the beat\n"
    "    qv video mux take.mkv take.mkv.audio.raw take.mkv.json out.mp4   # recorder output -> mp4 (see `qv win "
    "record`)\n"
    "    qv video compile edl.json out.mp4 [--preview]        # the edit, described as JSON (below)\n"
    "\n"
    "EDL (edit decision list) - every key but \"segments\" is optional:\n"
    "  {\"size\": [1920, 1080], \"fps\": 30, \"bpm\": 128,\n"
    "   \"theme\": {\"accent\": \"#B6FF3B\", \"text\": \"#FFFFFF\", \"chip\": \"#0A0D12E0\"},   # + "
    "\"title_font\"/\"body_font\"/\"mono_font\": .ttf paths\n"
    "   \"transition\": {\"type\": \"fade\", \"duration\": 0.3},        # any ffmpeg xfade type, or \"cut\"\n"
    "   \"clip_volume\": 0.6, \"music\": {\"path\": \"track.mp3\", \"volume\": 0.8, \"start\": 0, \"fade_in\": 0.2},\n"
    "   \"watermark\": {\"path\": \"logo.png\", \"height\": 54, \"corner\": \"br\", \"opacity\": 0.9},\n"
    "   \"counter\": false, \"fade_out\": 0.8, \"beat_lock\": true, \"normalize_audio\": true,\n"
    "   \"sfx\": [{\"path\": \"whoosh.mp3\", \"at\": 12.5, \"volume\": 0.8}],\n"
    "   \"segments\": [\n"
    "     {\"card\": {\"title\": \"Every game is moddable now.\", \"sub\": \"\", \"bg\": \"#05070A\", \"logo\": "
    "\"logo.png\"}, \"dur\": 2.2},\n"
    "     {\"clip\": \"a.mp4\", \"in\": 12.0, \"dur\": 4.0, \"title\": \"Minecraft inside Elden Ring\", \"credit\": "
    "\"@modder\",\n"
    "      \"fill\": \"blur\", \"volume\": 0.6, \"speed\": 1.0, \"zoom\": 1.0, \"crop\": [0, 0, 1920, 1080], "
    "\"transition\": {\"type\": \"pixelize\"}},\n"
    "     {\"clip\": \"b.mp4\", \"in\": 0, \"beats\": 8, \"hook\": \"Point Claude at any game.\"}]}\n"
    "  \"dur\" is seconds, or give \"beats\" with a top-level \"bpm\" (+ \"beat_lock\" so cuts land on the grid "
    "despite transitions).\n"
    "  \"fill\": blur | crop | pad for clips that aren't 16:9. \"watermark\": false on a segment hides the logo "
    "there.\n"
    "  Titles are one line, bottom-left, sliding in after the transition; \"credit\" sits on the same line.\n"
    "  Space Grotesk has Latin glyphs only: for Cyrillic, Greek or CJK titles set the theme's *_font to a font that "
    "has them.\n"
    "\n"
    "Style that works on X: open on the strongest moment (<= 2-3 s before real gameplay), one-line titles,\n"
    "3-5 s per clip, credit every creator whose footage you use, end on the name/URL, fade out.\n";

// Builds the group first, then its commands under it. The parsed command name arrives in main_ as
// "cmd", and the other arguments under their own names without dashes.
void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "video", DOC, "compile styled showcase videos, contact sheets, trim, mux");
  // Adds a command with an empty long description and sets its one-line help separately. It
  // returns the new parser by reference, so positionals can be chained on at once or added later.
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = g.sub(name, "");
    s.help = help;
    return s;
  };
  sub("probe", "duration / size / fps / audio").pos("input");
  vove::Parser& c = sub("contact", "timestamped frame grid for choosing moments");
  c.pos("input");
  c.pos("output");
  // Declares an option with a value type. main_ reads the parsed values straight through .num()
  // and .i, so the type given here must match the accessor used there. The returned reference lets
  // the caller add a default or a help text.
  auto typed = [](vove::Parser& s, const char* flag, const char* type) -> vove::Arg& {
    vove::Arg& a = s.opt({flag});
    a.type = type;
    return a;
  };
  // every and start are read as floats and cols and width as integers, and each of the four has a
  // default, so main_ can use them without checking whether they were given.
  typed(c, "--every", "float").def_float(2.0);
  typed(c, "--cols", "int").def(6);
  typed(c, "--width", "int").def(320);
  typed(c, "--start", "float").def_float(0.0);
  // No default on purpose of the call below: the value is passed on as a Val, so an end that was
  // not given stays different from 0.
  typed(c, "--end", "float");
  sub("first-frame", "seconds until the first gameplay frame").pos("input");
  sub("beats", "tempo and first beat of a music file").pos("input");
  vove::Parser& m = sub("mux", "recorder .mkv + .audio.raw + .json -> mp4");
  // The order of this list is the order of the words on the command line; the sample in DOC shows
  // the same order.
  for (const char* k : {"video", "audio", "meta", "output"}) m.pos(k);
  // Has no default either, and mux receives the raw Val, so an offset of 0 can be told from no
  // override.
  typed(m, "--offset", "float").help = "audio offset override (s)";
  vove::Parser& k = sub("compile", "render an EDL json into a finished video");
  k.pos("edl");
  k.pos("output");
  // Plain switches without a value; main_ turns both into bools before the call.
  k.opt({"--preview"}).store_true().help = "half resolution, fast encode";
  k.opt({"--keep"}).store_true().help = "keep the work folder";
}

// Returns 0 whenever the chosen function comes back, so a failure has to leave by another way than
// a return value. A command name that matches no branch prints nothing and also returns 0.
int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "probe") {
    emit_json(probe(vove::S(args, "input")), 2);
  } else if (cmd == "contact") {
    // end goes through as a Val because it may be absent; the other numbers are unpacked here.
    contact(vove::S(args, "input"), vove::S(args, "output"), vove::get(args, "every").num(),
            vove::get(args, "cols").i, vove::get(args, "width").i, vove::get(args, "start").num(), vove::get(args, "end"));
  } else if (cmd == "first-frame") {
    // The search settings are fixed here and have no flags: start at 0, step 0.5 seconds, limit
    // 90, and the lowest mean 45 and deviation 18. The result is printed as a bare number, so a
    // script can read it directly.
    vove::print(vove::control_escape_text(vove::float_repr(first_frame(vove::S(args, "input"), 0.0, 0.5, 90.0, 45.0, 18.0))));
  } else if (cmd == "beats") {
    // Unlike probe, this sets its own dump options: non-ASCII text is kept as it is, and the
    // terminal flag is set because the text goes to the screen.
    vove::DumpOpts o;
    o.indent = -1;
    o.ensure_ascii = false;
    o.terminal = true;  // printed
    vove::print(vove::dumps(beats(vove::S(args, "input")), o));
  } else if (cmd == "mux") {
    // Argument order matters: all four paths are strings, so the compiler would not notice two of
    // them swapped.
    mux(vove::S(args, "video"), vove::S(args, "audio"), vove::S(args, "meta"), vove::S(args, "output"),
        vove::get(args, "offset"));
  } else if (cmd == "compile") {
    compile_edl(vove::S(args, "edl"), vove::S(args, "output"), vove::truthy(vove::get(args, "preview")),
                vove::truthy(vove::get(args, "keep")));
  }
  return 0;
}

}  // namespace vevazizov::modder::video
