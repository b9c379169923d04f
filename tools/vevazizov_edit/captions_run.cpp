// master-edit/captions: transcription with whisper.cpp, the transcript cache,
// the caption files, the burn-in and the command line.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_edit/captions.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_captions {

using master_mk::EditError;
using master_mk::Word;
using vove::Val;

const char* const INSTALL_HINT =
    "whisper.cpp is not installed, so I cannot transcribe. Either install it (macOS: brew install whisper-cpp; "
    "Windows and Linux: the whisper-cli build from github.com/ggml-org/whisper.cpp, on PATH or named by "
    "EDIT_WHISPER) and download a model (ggml-small.bin from huggingface.co/ggerganov/whisper.cpp into "
    "~/.cache/whisper.cpp/), or pass --words with word timings from any transcriber: ElevenLabs Scribe, "
    "Whisper/faster-whisper JSON with word timestamps, whisper.cpp JSON, Deepgram, AssemblyAI, HyperFrames "
    "transcript.json, or an SRT/VTT (word times approximated inside each cue).";
// Whisper tends to continue in the style of its prompt, so a prompt full of hesitations makes it
// less likely to tidy them away. transcribe puts it ahead of the user's own prompt.
const char* const VERBATIM_PROMPT = "Um, so, uh, I mean, like, you know, uh, okay. Hmm, um, let me, uh, think.";

namespace {


// stat follows links, so a link to a file counts, while a folder, a missing path or one that
// cannot be read gives false.
bool regular_file(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Cuts at the last slash of either kind, so Windows paths work too. "/a/b" gives "/a", "/a" keeps
// its root as "/", and a name without a separator gives "".
std::string folder_of(const std::string& abs) {
  const size_t k = abs.find_last_of("/\\");
  if (k == std::string::npos) return "";
  return k == 0 ? abs.substr(0, 1) : abs.substr(0, k);
}

// An option that was not given and one given as "" both come back as "", so callers need a single
// empty() test.
std::string text_opt(const Val& a, const char* k) {
  const Val v = vove::get(a, k, Val());
  return v.is_str() ? v.s : "";
}

}  // namespace

// Finds the model file, trying the name as a path first and then as a file in a list of folders,
// where the first hit wins. "small" becomes "ggml-small.bin", while a name that already ends in
// ".bin" is searched for unchanged. If nothing is found it throws with code 3 and names the file
// to download.
std::string model_path(const std::string& name, const std::string& whisper_bin) {
  if (regular_file(name)) return name;
  const bool bin = name.size() >= 4 && name.compare(name.size() - 4, 4, ".bin") == 0;
  const std::string file = bin ? name : "ggml-" + name + ".bin";
  std::vector<std::string> dirs;
  // The folder from the environment goes in first so that it overrides the caches in the home
  // folder.
  const char* m = getenv("EDIT_WHISPER_MODELS");
  if (m && *m) dirs.push_back(m);
  const char* h = getenv("HOME");
  std::string home = h && *h ? h : "";
  // An empty HOME is treated like a missing one, and USERPROFILE, the Windows counterpart, is used
  // instead.
  if (home.empty()) {
    const char* u = getenv("USERPROFILE");
    if (u) home = u;
  }
  if (!home.empty()) {
    dirs.push_back(vove::path_join(home, ".cache/whisper.cpp"));
    dirs.push_back(vove::path_join(home, ".cache/whisper"));
  }
  // Looks beside the program and one level up: /opt/w/bin/whisper-cli adds /opt/w/bin/models and
  // then /opt/w/models.
  const std::string bindir = folder_of(master_mk::abspath(whisper_bin));
  dirs.push_back(vove::path_join(bindir, "models"));
  dirs.push_back(vove::path_join(folder_of(bindir), "models"));
  // Relative, so this last candidate depends on the current folder.
  dirs.push_back("models");
  for (const std::string& d : dirs) {
    const std::string c = vove::path_join(d, file);
    if (regular_file(c)) return c;
  }
  throw EditError("whisper.cpp model " + vove::str_repr(name) +
                      " not found. Download https://huggingface.co/ggerganov/whisper.cpp/resolve/main/" + file +
                      " into ~/.cache/whisper.cpp/ (or set EDIT_WHISPER_MODELS, or pass --model "
                      "/path/to/ggml-model.bin)",
                  3);
}

// Returns the cleaned words and the language of the speech. The program and the model are both
// located before any audio is decoded, so a missing one fails at once instead of after a long
// extraction. The audio and the JSON go into a temporary folder; keeping the result is left to the
// caller.
std::pair<std::vector<Word>, std::string> transcribe(const std::string& media, const TxOpts& o) {
  const std::string wb = master_mk::whisper_bin();
  if (wb.empty()) throw EditError(INSTALL_HINT, 3);
  const std::string model = model_path(o.model, wb);
  std::vector<std::string> parts;
  if (o.verbatim) parts.push_back(VERBATIM_PROMPT);
  if (!o.prompt.empty()) parts.push_back(o.prompt);
  const std::string prompt = vove::join(parts, " ");
  vove::eprint("transcribing with whisper.cpp " + o.model + "...");
  master_mk::TempDir tmp("captions-");
  const std::string audio = vove::path_join(tmp.path, "audio.wav");
  const std::string base = vove::path_join(tmp.path, "words");
  // whisper.cpp works on 16 kHz mono audio, so the first audio stream is converted to 16-bit PCM
  // in that form. Further audio streams are ignored, and -nostdin keeps ffmpeg from reading the
  // terminal.
  master_mk::run({master_mk::find_binary("ffmpeg", "EDIT_FFMPEG"), "-nostdin", "-hide_banner", "-v", "error", "-y", "-i",
                  master_mk::media_path(media), "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
                  audio},
                 "", true);
  // -ml 1 together with -sow splits the output on word boundaries, so each JSON entry holds about
  // one word with its own times. Without them the entries would be whole phrases. "auto" has to be
  // passed explicitly because whisper-cli otherwise assumes English.
  std::vector<std::string> argv = {wb,   "-m",  model, "-f",  audio, "-oj", "-of", base, "-ml",
                                   "1",  "-sow", "-bs", "5", "-np", "-l",  o.language.empty() ? "auto" : o.language};
  if (!prompt.empty()) argv.insert(argv.end(), {"--prompt", prompt});
  // -ng turns the GPU off. For other device values nothing is added and whisper.cpp picks for
  // itself.
  if (o.device == "cpu") argv.push_back("-ng");
  master_mk::run(argv, "", true);
  const std::string out = base + ".json";
  // -of takes the path without an extension and whisper.cpp appends ".json", so the name is
  // rebuilt here and checked before it is read.
  if (!regular_file(out)) throw EditError("whisper.cpp wrote no transcript (" + out + ")", 1);
  const Val doc = vove::loads(vove::read_text(out));
  std::vector<master_mk::RawWord> raws;
  const Val tr = vove::get(doc, "transcription", Val());
  if (vove::truthy(tr)) {
    for (const Val& e : vevazizov::master::iterate(tr)) {
      const std::string text = vove::strip(vove::pystr(vove::get(e, "text", Val())));
      // Whisper marks non-speech as bracketed text such as [BLANK_AUDIO]. Those entries and blank
      // ones are not words and must not reach the captions.
      if (text.empty() || (text.front() == '[' && text.back() == ']')) continue;
      const Val off = vove::get(e, "offsets", Val());
      // A word without a start cannot be placed in time and is dropped. One without an end is kept
      // with zero length, its end set to its start.
      auto from = master_mk::num_of(vove::get(off, "from", Val()));
      if (!from) continue;
      auto to = master_mk::num_of(vove::get(off, "to", Val()));
      if (!to) to = from;
      // The offsets are in milliseconds, while the words are timed in seconds.
      raws.push_back({Val(text), *from / 1000, *to / 1000, std::nullopt});
    }
  }
  const Val lang = vove::get(vove::get(doc, "result", Val()), "language", Val());
  // The language whisper.cpp reports comes first, then the one asked for, and "en" when neither is
  // there.
  const std::string language = vove::truthy(lang) ? vove::pystr(lang) : !o.language.empty() ? o.language : "en";
  return {master_mk::clean_words(std::move(raws)), language};
}

namespace {

// Options without a default stay none when they are not given. run_captions relies on that to tell
// an unset --y, --size or --font-size from a real value.
vove::Parser build_parser() {
  vove::Parser p;
  p.prog = "captions";
  p.description = "Word-timed captions: 1-3 word phrases as SRT, styled ASS and a JSON cue list.";
  p.epilog = master_mk::EXIT_CODES_HELP;
  p.raw = true;
  p.pos("input").help = "video/audio file (or a words JSON/SRT/VTT when there is no media)";
  p.opt({"--words"}).help = "word timings (JSON/SRT/VTT); skips transcription";
  p.opt({"-o", "--outdir"}).help = "output folder (default: next to the input)";
  p.opt({"--name"}).help = "output file stem (default: input stem)";
  p.opt({"--words-only"}).store_true().help = "just transcribe: write words.json + phrases.txt";
  p.opt({"--model"}).def("small").help = "whisper.cpp model: small; medium/large-v3 for finals, or a ggml .bin path";
  p.opt({"--language"}).help = "language code, e.g. en (default: auto)";
  p.opt({"--prompt"}).help = "vocabulary hint: names, brands, jargon";
  p.opt({"--verbatim"}).store_true().help = "nudge Whisper to keep ums/uhs (for deadspace)";
  p.opt({"--device"}).def("auto").help = "auto (GPU when whisper.cpp has one) or cpu";
  p.opt({"--retranscribe"}).store_true().help = "ignore a cached words.json";
  // The type only ensures an integer; main enforces the range 1 to 8.
  vove::Arg& mw = p.opt({"--max-words"}).def(3);
  mw.type = "int";
  mw.help = "words per caption (1-3 recommended)";
  vove::Arg& mc = p.opt({"--max-chars"}).def(18);
  mc.type = "int";
  mc.help = "characters per caption line";
  vove::Arg& pa = p.opt({"--pause"}).def(0.3);
  pa.type = "float";
  pa.help = "a pause this long starts a new caption (s)";
  vove::Arg& cs = p.opt({"--case"}).def("upper");
  cs.choices = {"upper", "lower", "keep"};
  p.opt({"--keep-fillers"}).store_true().help = "show um/uh in captions";
  p.opt({"--keep-punctuation"}).store_true().help = "keep trailing commas and periods";
  p.opt({"--size"}).help = "canvas WxH (default: the video's display size, else 1080x1920)";
  vove::Arg& pos = p.opt({"--position"}).def("lower");
  pos.choices = {"lower", "seam", "top"};
  // No default, because 0 is a valid position and must differ from "not given", where layout
  // derives the anchor from the canvas height.
  vove::Arg& y = p.opt({"--y"});
  y.type = "int";
  y.help = "anchor y in px (lower: text bottom, seam: centre, top: text top)";
  p.opt({"--font"}).def("Arial").help = "font family (must be installed for libass)";
  vove::Arg& fs = p.opt({"--font-size"});
  fs.type = "int";
  fs.help = "px (default 4.4%% of height, 84 on 1920)";
  p.opt({"--color"}).def("#FFFFFF").help = "text colour";
  p.opt({"--accent"}).def("#FFD400").help = "active-word colour";
  p.opt({"--no-highlight"}).store_true().help = "no active-word highlight";
  vove::Arg& burn = p.opt({"--burn"});
  burn.metavar = "OUT";
  burn.metavar_set = true;
  burn.help = "burn the ASS into a copy of the video (needs libass)";
  p.opt({"--json"}).store_true().help = "print a JSON summary";
  return p;
}

// The words file of an earlier run is reused only for the same media (size and
// time) transcribed the same way (model, verbatim, language and prompt).
std::optional<std::vector<Word>> cached(const std::string& wpath, const std::string& input, const Val& a,
                                        const std::string& engine) {
  // An empty result means "transcribe again", so each doubt about the old file ends in nullopt,
  // and load_words runs only once every check has passed.
  if (!regular_file(wpath) || vove::B(a, "retranscribe")) return std::nullopt;
  const Val doc = vove::loads(vove::read_text(wpath));
  Val src = vove::get(doc, "source", Val());
  // A missing source becomes an empty dict, whose size is then none and fails the number test
  // below.
  if (!vove::truthy(src)) src = Val::dict();
  const Val size = vove::get(src, "size", Val());
  if (!(size.is_bool() || size.is_int() || size.is_float())) return std::nullopt;
  struct stat st;
  const bool ok = stat(input.c_str(), &st) == 0;
  // The size must match exactly. If the input cannot be examined, its size counts as 0.
  if (size.num() != (ok ? double(st.st_size) : 0.0)) return std::nullopt;
  const Val mt = vove::get(src, "mtime", Val());
  const double mtime = (mt.is_bool() || mt.is_int() || mt.is_float()) ? mt.num() : 0.0;
  const double now = ok ? double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9 : 0.0;
  // Allows less than a second of drift, as a stored time can lose its fraction: 100.4 against
  // 101.2 passes, 100.4 against 102 does not. The negated form also rejects NaN.
  if (!(std::fabs(mtime - now) < 1.0)) return std::nullopt;
  // The engine text includes the model name, so changing --model from small to medium forces a new
  // transcript.
  if (vove::S(doc, "engine") != engine) return std::nullopt;
  if (vove::B(doc, "verbatim") != vove::B(a, "verbatim")) return std::nullopt;
  // Compares the requested language, "" for automatic, and not the one that was detected.
  if (vove::S(doc, "language") != text_opt(a, "language")) return std::nullopt;
  if (vove::S(doc, "prompt") != text_opt(a, "prompt")) return std::nullopt;
  return master_mk::load_words(wpath);
}

// Expects max_words between 1 and 8, as main has checked. Returns 0, or 3 when the caption files
// were written but ffmpeg had no filter to burn them in; other failures leave as exceptions.
int run_captions(const std::string& input, const Val& a, size_t max_words) {
  const std::string ext = vove::lower(vevazizov::master::splitext(input).second);
  // The extension alone decides, ignoring case, whether the input is itself a words file. Such a
  // file is not probed, so what needs media below tests have_probe.
  const bool words_input = ext == ".srt" || ext == ".vtt" || ext == ".json";
  Val probe;
  if (!words_input) probe = master_mk::probe(input);
  const bool have_probe = vove::truthy(probe);
  std::string outdir = text_opt(a, "outdir");
  if (outdir.empty()) outdir = folder_of(master_mk::abspath(input));
  vove::makedirs(outdir);
  std::string stem = text_opt(a, "name");
  // "clip.mp4" gives "clip", so the outputs become clip.srt, clip.ass and so on in the output
  // folder.
  if (stem.empty()) stem = vevazizov::master::splitext(vove::basename(input)).first;
  const std::string base = vove::path_join(outdir, stem);
  Val sum = Val::dict();
  Val files = Val::dict();
  sum.d->set("files", files);
  std::vector<Word> words;
  // Given word timings skip transcription, so the media needs no audio stream here. When both are
  // present, --words wins over an input that is a words file.
  if (!text_opt(a, "words").empty() || words_input) {
    std::optional<double> dur;
    if (have_probe && !vove::get(probe, "duration", Val()).is_none()) dur = vove::get(probe, "duration", Val()).num();
    words = master_mk::load_words(text_opt(a, "words").empty() ? input : text_opt(a, "words"), dur);
  } else {
    // Tested only on this branch, because captions from --words also work on silent video.
    if (!vove::truthy(vove::get(probe, "audio", Val()))) throw EditError("no audio stream to transcribe; pass --words", 2);
    const std::string wpath = base + ".words.json";
    const std::string engine = "whisper.cpp " + vove::S(a, "model");
    // A hit skips both whisper.cpp and the saving, but the phrases file below is written again
    // either way.
    if (auto c = cached(wpath, input, a, engine)) {
      words = *c;
      vove::eprint("using cached transcript " + wpath);
    } else {
      TxOpts o;
      o.model = vove::S(a, "model");
      o.device = vove::S(a, "device");
      o.language = text_opt(a, "language");
      o.prompt = text_opt(a, "prompt");
      o.verbatim = vove::B(a, "verbatim");
      auto [ws, lang] = transcribe(input, o);
      words = ws;
      // These are the options as requested, under the keys that cached compares. A new option that
      // changes the transcript belongs both here and there, or old files would be reused wrongly.
      Val extra = Val::dict();
      extra.d->set("verbatim", Val(o.verbatim));
      extra.d->set("language", Val(o.language));
      extra.d->set("prompt", Val(o.prompt));
      master_mk::save_words(wpath, words, input, engine, lang, extra);
    }
    files.d->set("words", Val(wpath));
    std::string text;
    for (const std::string& l : master_mk::phrase_lines(words, 0.5, 16)) text += l + "\n";
    // A transcript without phrases still yields a file, holding a single newline.
    if (text.empty()) text = "\n";
    vove::write_text(base + ".phrases.txt", text);
    files.d->set("phrases", Val(base + ".phrases.txt"));
  }
  // Comes after the files above are written, so an empty transcript stays on disk for inspection
  // even though the run ends with code 2.
  if (words.empty()) throw EditError("no words to caption", 2);
  sum.d->set("words", Val(int64_t(words.size())));
  vove::DumpOpts jo;
  jo.indent = 2;
  jo.ensure_ascii = false;
  jo.terminal = true;  // printed, with the words a transcript holds
  // Stops before any styling option is read and before cues are built, so no caption files are
  // made or changed.
  if (vove::B(a, "words_only")) {
    if (vove::B(a, "json"))
      vove::out(vove::dumps(sum, jo) + "\n");
    else
      vove::out(vove::control_escape_text("transcript: " + std::to_string(words.size()) + " words -> " + vove::pystr(vove::get(files, "words", Val())) + "\n"));
    return 0;
  }
  Style st;
  st.position = vove::S(a, "position");
  st.font = vove::S(a, "font");
  st.color = vove::S(a, "color");
  st.accent = vove::S(a, "accent");
  st.text_case = vove::S(a, "case");
  // Left unset without --y, which tells layout to compute the anchor from the position and canvas
  // height.
  if (!vove::get(a, "y", Val()).is_none()) st.anchor_y = vove::get(a, "y", Val()).i;
  // 0 stands for "not given" and makes build_ass scale the font to the canvas.
  st.font_size = vove::get(a, "font_size", Val()).is_none() ? 0 : vove::get(a, "font_size", Val()).i;
  st.no_highlight = vove::B(a, "no_highlight");
  std::vector<CWord> cw;
  for (const Word& w : words) {
    // Fillers are matched on the normalised token rather than the raw text, in the same form that
    // chunk_words uses for weak endings.
    if (!vove::B(a, "keep_fillers") && FILLERS.count(norm(w.text))) continue;
    const std::string disp = display_text(w.text, vove::S(a, "case"), vove::B(a, "keep_punctuation"));
    // A word that was only punctuation, such as a lone ",", is empty once stripped and would leave
    // a double space in the cue.
    if (disp.empty()) continue;
    // Both forms are kept: chunk_words needs the raw text to see the commas and periods that the
    // display text may have lost.
    cw.push_back({w.text, w.start, w.end, w.probability, disp});
  }
  // The last argument is the shortest time in seconds a cue should stay up. If the filters removed
  // every word, cues is empty and the files below simply have no entries.
  const std::vector<Cue> cues =
      chunk_words(cw, max_words, vove::get(a, "max_chars", Val()).i, vove::get(a, "pause", Val()).num(), 0.3);
  // The canvas comes from --size, else from the display size of the video, else it is a 1080x1920
  // portrait.
  int64_t width = 1080, height = 1920;
  if (!text_opt(a, "size").empty()) {
    std::tie(width, height) = master_mk::parse_size(text_opt(a, "size"));
  } else if (have_probe && vove::truthy(vove::get(probe, "video", Val()))) {
    width = vove::get(vove::get(probe, "video", Val()), "display_width", Val()).i;
    height = vove::get(vove::get(probe, "video", Val()), "display_height", Val()).i;
  }
  vove::write_text(base + ".srt", srt_text(cues));
  vove::write_text(base + ".ass", build_ass(cues, width, height, st));
  // Same arguments as build_ass passes, so the anchor in the JSON agrees with the one in the ASS
  // script.
  const Layout l = layout(width, height, st.position, st.anchor_y);
  Val doc = Val::dict();
  doc.d->set("version", Val(1));
  doc.d->set("kind", Val("caption-cues"));
  doc.d->set("source", have_probe ? vove::get(probe, "path", Val()) : Val());
  doc.d->set("width", Val(width));
  doc.d->set("height", Val(height));
  // The margins are fixed pixel values that fit this one canvas, so other sizes get null instead
  // of wrong numbers.
  if (width == 1080 && height == 1920)
    doc.d->set("safe_area", vove::loads(R"({"x0": 90, "y0": 240, "x1": 950, "y1": 1470})"));
  else
    doc.d->set("safe_area", Val());
  Val sty = Val::dict();
  sty.d->set("case", Val(st.text_case));
  sty.d->set("font", Val(st.font));
  sty.d->set("color", Val(st.color));
  sty.d->set("accent", Val(st.accent));
  sty.d->set("position", Val(st.position));
  sty.d->set("anchor_y", Val(l.anchor_y));
  // ASS alignment follows the numeric keypad: 2 is bottom centre, 8 top centre and 5 the middle.
  sty.d->set("align", Val(l.align == 2 ? "bottom" : l.align == 8 ? "top" : "middle"));
  doc.d->set("style", sty);
  Val cl = Val::list();
  for (size_t k = 0; k < cues.size(); ++k) {
    Val c = Val::dict();
    std::vector<std::string> texts;
    Val wl = Val::list();
    for (const CWord& w : cues[k].words) {
      texts.push_back(w.display);
      Val wo = Val::dict();
      wo.d->set("text", Val(w.display));
      wo.d->set("start", Val(w.start));
      wo.d->set("end", Val(w.end));
      wl.l->push_back(wo);
    }
    // Counts from 0, whereas the same cue in the SRT file is numbered from 1.
    c.d->set("i", Val(int64_t(k)));
    c.d->set("start", Val(cues[k].start));
    c.d->set("end", Val(cues[k].end));
    c.d->set("text", Val(vove::join(texts, " ")));
    c.d->set("words", wl);
    cl.l->push_back(c);
  }
  doc.d->set("cues", cl);
  master_mk::write_json(base + ".cues.json", doc);
  files.d->set("srt", Val(base + ".srt"));
  files.d->set("ass", Val(base + ".ass"));
  files.d->set("cues", Val(base + ".cues.json"));
  sum.d->set("cues", Val(int64_t(cues.size())));
  int code = 0;
  const std::string burn = text_opt(a, "burn");
  if (!burn.empty()) {
    // Also reached with audio-only media and words files. The caption files are already written
    // when this throws.
    if (!have_probe || !vove::truthy(vove::get(probe, "video", Val()))) throw EditError("--burn needs a video input", 2);
    const auto& filters = master_mk::ffmpeg_filters();
    // Both filters draw through libass and accept the script name as their first value, so either
    // can fill the same argument.
    const std::string filter = filters.count("ass") ? "ass" : filters.count("subtitles") ? "subtitles" : "";
    if (filter.empty()) {
      vove::eprint(
          "cannot burn in: this ffmpeg has no libass (no 'ass' or 'subtitles' filter). The SRT, ASS and cues files are "
          "written. Route: render the captions with HyperFrames (/embedded-captions, reusing the words.json as "
          "transcript.json), or install an ffmpeg with libass (macOS: brew uninstall ffmpeg, then brew trust "
          "homebrew-ffmpeg/ffmpeg, brew tap homebrew-ffmpeg/ffmpeg, brew install homebrew-ffmpeg/ffmpeg/ffmpeg; most "
          "Linux distro ffmpeg builds include libass).");
      sum.d->set("burned", Val(false));
      // Not thrown, so that the summary is still printed with the caption files that do exist.
      code = 3;
    } else {
      // Made absolute because the render works with the temporary folder, where relative paths
      // would point elsewhere.
      const std::string in_abs = master_mk::abspath(input), out_abs = master_mk::abspath(burn);
      // A burn target that is the input under another name (a link) would be
      // truncated while ffmpeg reads it.
      struct stat s1, s2;
      char r1[PATH_MAX];
      // Equal device and inode numbers catch hard and symbolic links to an existing target.
      // realpath adds the case where the input, with its links resolved, has the very path of the
      // output.
      if ((stat(in_abs.c_str(), &s1) == 0 && stat(out_abs.c_str(), &s2) == 0 && s1.st_dev == s2.st_dev &&
           s1.st_ino == s2.st_ino) ||
          (realpath(in_abs.c_str(), r1) && std::string(r1) == out_abs))
        throw EditError("output would overwrite the input: " + burn, 2);
      master_mk::TempDir tmp("captions-");
      std::error_code ec;
      // A plain name in a folder of its own keeps the user's path out of the filter argument,
      // where colons, quotes and backslashes have special meaning. The render is handed this
      // folder so that "captions.ass" resolves.
      std::filesystem::copy_file(base + ".ass", vove::path_join(tmp.path, "captions.ass"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) throw vove::OSError(ec.value(), base + ".ass");
      auto [vargs, note] = master_mk::video_codec_args(vove::get(probe, "video", Val()), 17, "medium");
      // The question mark in "0:a?" makes audio optional, so a silent video does not fail. The
      // picture has to be encoded anew because the text changes its pixels, while the audio is
      // copied below.
      std::vector<std::string> argv = {master_mk::find_binary("ffmpeg", "EDIT_FFMPEG"),
                                       "-nostdin", "-hide_banner", "-v", "error", "-y", "-i", in_abs,
                                       "-vf", filter + "=captions.ass", "-map", "0:v:0", "-map", "0:a?"};
      argv.insert(argv.end(), vargs.begin(), vargs.end());
      // Rendered beside the target under a temporary name and moved into place
      // only when ffmpeg succeeded.
      vove::makedirs(vove::dirname(out_abs).empty() ? "/" : vove::dirname(out_abs));
      argv.insert(argv.end(), {"-c:a", "copy", "-movflags", "+faststart"});
      master_mk::render_into(std::move(argv), out_abs, "captions", burn, tmp.path);
      // Reached only if render_into did not throw, so the summary cannot claim a burn that failed.
      sum.d->set("burned", Val(true));
      files.d->set("burned", Val(out_abs));
    }
  }
  if (vove::B(a, "json")) {
    vove::out(vove::dumps(sum, jo) + "\n");
  } else {
    std::string rep = "captions: " + std::to_string(cues.size()) + " phrases from " + std::to_string(words.size()) + " words\n";
    for (const auto& [k, v] : files.d->items) rep += "  " + k + ": " + vove::pystr(v) + "\n";
    // File names may contain control characters, which are escaped before they reach the terminal.
    vove::out(vove::control_escape_text(rep));
  }
  return code;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser p = build_parser();
  const Val a = vove::parse_args(p, args);
  const int64_t mw = vove::get(a, "max_words", Val()).i;
  // Must precede the cast to size_t below, where -1 would turn into a huge limit and cues would
  // never fill by word count.
  if (mw < 1 || mw > 8) vove::ap::fail(vove::ap::norm(p, p.prog), "--max-words must be 1-8");
  const std::string input = vove::S(a, "input");
  return master_mk::run_main([&] { return run_captions(input, a, size_t(mw)); });
}

}  // namespace vevazizov::master_captions

// Registers main under the name the tool is called by.
VEVAZIZOV_REG(reg_captions, "master-edit/captions", vevazizov::master_captions::main);
