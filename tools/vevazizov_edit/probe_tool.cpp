// master-edit/probe: the toolchain doctor, the advice notes, the plain-text
// report of a probed file, and the command line that ties them together.
#include "tools/vevazizov_edit/probe_tool.h"

#include <cmath>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_probe {

using namespace vevazizov::master_mk;
using vove::Val;

// Reports on media files and on the editing tools installed on the machine, as text or JSON. main
// parses the arguments, builds a toolchain record with doctor when asked, then probes each file
// and attaches loudness and advice to its record. The describe functions only format finished
// records, so text and JSON come from the same data. Output starts after all the records are
// built. The two name lists here decide which ffmpeg filters and encoders doctor looks up.
constexpr const char* KEY_FILTERS_WORDS[] = {"ass",        "subtitles", "drawtext", "silencedetect",
                                             "acrossfade", "alimiter",  "loudnorm", "ebur128",
                                             "rotate",     "crop",      "zscale",   "tonemap"};
const vove::StrList KEY_FILTERS = KEY_FILTERS_WORDS;
constexpr const char* KEY_ENCODERS_WORDS[] = {"libx264", "libx265", "aac", "libmp3lame", "libopus"};
const vove::StrList KEY_ENCODERS = KEY_ENCODERS_WORDS;

namespace {

Val g(const Val& v, const char* k) { return vove::get(v, k, Val()); }
std::string txt(const Val& v, const char* k) { return vove::pystr(g(v, k)); }
// Anything but an integer reads as 0, which is why notes_for treats a width, height or rotation of
// 0 as nothing to report.
int64_t integer(const Val& v, const char* k) {
  Val x = g(v, k);
  return x.is_int() ? x.i : 0;
}

// Lists the keys whose value is false, in the order they were set. An absent or non-dict value
// also yields "none".
std::string missing_names(const Val& d) {
  std::vector<std::string> names;
  if (d.is_dict())
    for (const auto& [k, v] : d.d->items)
      if (!vove::truthy(v)) names.push_back(k);
  return names.empty() ? "none" : vove::join(names, ", ");
}

// Three decimals with trailing zeros cut: 29.97003 gives "29.970" and then "29.97", while 30 gives
// "30.000" and then "30".
std::string trim_rate(double fps) {
  std::string s = vove::fmt_f(fps, 3);
  // Text without a decimal point must skip the trimming, which would otherwise eat significant
  // zeros.
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// Gives the first line the program prints, from stdout or, if that is blank, from stderr. A failed
// start, a timeout or no output at all gives none; the exit code plays no part.
Val version_of(const std::vector<std::string>& argv) {
  Proc p = run_proc(argv, "", nullptr, 20);
  if (p.err_no != 0 || p.timed_out) return Val();
  const std::string out = vove::strip(vove::decode_utf8_replace(p.out));
  const std::string err = vove::strip(vove::decode_utf8_replace(p.err));
  std::vector<std::string> lines = splitlines(out.empty() ? err : out);
  return lines.empty() ? Val() : Val(lines[0]);
}

Val doctor() {
  Val rec = Val::dict();
  vove::Dict& d = *rec.d;
  d.set("engine", Val("Z.O.L.V.A AI built-in tools"));
  d.set("platform", Val(platform_terse()));
  // One try covers all the ffmpeg questions, so the first EditError skips the remaining ones. The
  // whisper.cpp and Node checks below still run.
  try {
    // Called for its effect, with the result ignored; the version line is read from the cache
    // afterwards, so this has to come first.
    ffmpeg_version();
    Val ff = Val::dict();
    ff.d->set("path", Val(find_binary("ffmpeg", "EDIT_FFMPEG")));
    ff.d->set("version", Val(cache().version_line));
    ff.d->set("ffprobe", Val(find_binary("ffprobe", "EDIT_FFPROBE")));
    d.set("ffmpeg", ff);
    Val filters = Val::dict();
    const auto& fs = ffmpeg_filters();
    for (const auto& n : KEY_FILTERS) filters.d->set(n, Val(fs.count(n) > 0));
    d.set("filters", filters);
    d.set("alimiter_latency", Val(filter_options("alimiter").count("latency") > 0));
    Val encoders = Val::dict();
    const auto& es = ffmpeg_encoders();
    for (const auto& n : KEY_ENCODERS) encoders.d->set(n, Val(es.count(n) > 0));
    d.set("encoders", encoders);
  } catch (const EditError& e) {
    Val err = Val::dict();
    err.d->set("error", Val(std::string(e.what())));
    // Replaces any "ffmpeg" entry already set above. The "error" key inside it is what
    // describe_doctor and main test for.
    d.set("ffmpeg", err);
  }
  const std::string w = whisper_bin();
  d.set("whisper_cpp", w.empty() ? Val() : Val(w));
  // Looking node up first means an absent program is recorded as none without an attempt to start
  // it.
  Val node = which("node").empty() ? Val() : version_of({"node", "--version"});
  d.set("node", node);
  bool ready = false;
  if (node.is_str()) {
    // "v22.11.0" is cut at the first dot to "v22" and stripped of non-digits to "22", which meets
    // the minimum; "v18.19.0" gives 18 and does not.
    std::string major = vove::re::compile("\\D").sub("", vove::split(node.s, ".")[0]);
    // Text without digits, or with more than 11 of them, leaves ready false and is never parsed.
    if (!major.empty() && vove::cplen(major) <= 11) {
      auto v = vove::parse_int(vevazizov::master::ascii_digits(major));
      ready = v && *v >= 22;
    }
  }
  d.set("hyperframes_ready", Val(ready));
  d.set("npx", Val(!which("npx").empty()));
  return rec;
}

// Takes the record made by doctor and returns one string, lines joined by newlines with none at
// the end.
std::string describe_doctor(const Val& rec) {
  std::vector<std::string> lines;
  lines.push_back(txt(rec, "engine") + " on " + txt(rec, "platform"));
  Val ff = g(rec, "ffmpeg");
  // After an error the filter and encoder entries may be absent, so their lines are printed only
  // in the other branch.
  if (ff.is_dict() && ff.d->has("error")) {
    lines.push_back("ffmpeg: MISSING (" + txt(ff, "error") + ")");
  } else {
    lines.push_back("ffmpeg: " + txt(ff, "version") + " (" + txt(ff, "path") + ")");
    Val filters = g(rec, "filters");
    lines.push_back("  filters missing: " + missing_names(filters));
    // Either filter is enough to burn captions, since both are built on libass; the hint appears
    // only when neither is available.
    if (!vove::truthy(g(filters, "ass")) && !vove::truthy(g(filters, "subtitles")))
      lines.push_back(
          "  captions: no libass, so captions --burn cannot burn in here; use the HyperFrames route or a libass ffmpeg "
          "(see SKILL.md)");
    if (!vove::truthy(g(rec, "alimiter_latency")))
      lines.push_back("  alimiter has no latency option: finish compensates the 5 ms delay itself");
    lines.push_back("  encoders missing: " + missing_names(g(rec, "encoders")));
  }
  Val w = g(rec, "whisper_cpp");
  lines.push_back("whisper.cpp: " +
                  (w.is_str() ? w.s : std::string("not found (captions needs --words, or install whisper.cpp so "
                                                  "whisper-cli is on PATH)")));
  if (vove::truthy(g(rec, "node")))
    lines.push_back("node " + txt(rec, "node") + ": " +
                    (vove::truthy(g(rec, "hyperframes_ready")) ? "ok for HyperFrames" : "HyperFrames needs Node 22+"));
  else
    lines.push_back("node: not found (HyperFrames and Remotion need Node; HyperFrames needs 22+)");
  return vove::join(lines, "\n");
}

// Derives advice from a probe record without changing it; main stores the list under "notes",
// where describe finds it. Audio advice comes first, because a record without video returns early.
Val notes_for(const Val& rec) {
  Val notes = Val::list();
  auto add = [&](const std::string& t) { notes.l->push_back(Val(t)); };
  Val a = g(rec, "audio"), v = g(rec, "video");
  if (!vove::truthy(a)) add("no audio stream: dead-space cutting and transcription need audio");
  if (vove::truthy(a)) {
    if (integer(a, "channels") == 1) add("mono audio: fine for voice; finish keeps it mono unless a music bed is added");
    Val as = g(rec, "audio_streams");
    size_t n = as.is_list() ? as.l->size() : as.is_dict() ? as.d->size() : 0;
    // A single stream needs no remark; from two on, the user learns that the first is the default.
    if (n >= 2) add(std::to_string(n) + " audio streams: tools use the first (--audio-stream to change)");
  }
  if (!vove::truthy(v)) return notes;
  const int64_t W = integer(v, "display_width"), H = integer(v, "display_height");
  const int64_t R = integer(v, "rotation");
  if (R != 0)
    add("rotation " + std::to_string(R) + " deg: displays as " + std::to_string(W) + "x" + std::to_string(H) +
        " (ffmpeg rotates automatically)");
  // Shows both the average and the nominal rate, then the constant rate cfr_rate chooses, so the
  // reader can see what rendering will change.
  if (vove::truthy(g(v, "vfr")))
    add("variable frame rate (avg " + txt(v, "avg_frame_rate") + " vs " + txt(v, "r_frame_rate") +
        "): deadspace renders constant " + cfr_rate(v).str() + " fps");
  if (vove::truthy(g(v, "hdr")))
    add("HDR (HLG/PQ) footage: tools keep it 10-bit HEVC; motion engines that render SDR need one SDR conversion "
        "first, done once, not per step");
  // 0.5625 is 9/16. 1080x1900 gives about 0.568 and passes within the 0.01 tolerance, while
  // 1920x1080 gives about 1.78 and draws the note. The zero tests come first because H is the
  // divisor.
  if (W != 0 && H != 0 && std::fabs(double(W) / double(H) - 0.5625) > 0.01)
    add("aspect " + std::to_string(W) + "x" + std::to_string(H) +
        " is not 9:16: reframe for Reels/TikTok/Shorts (finish --fit cover|contain)");
  return notes;
}

// Builds the text report of one record. Video, audio and loudness lines appear only when the
// record has those parts, so it works with or without the loudness measurement.
std::string describe(const Val& rec) {
  std::vector<std::string> lines;
  lines.push_back(txt(rec, "path"));
  const Val dur = g(rec, "duration");
  // A missing duration is printed as 0.00 s. The size uses decimal megabytes: 12345678 bytes read
  // as 12.3 MB.
  const double seconds = vove::truthy(dur) ? dur.num() : 0.0;
  lines.push_back("  container " + txt(rec, "format") + ", " + vove::fmt_f(seconds, 2) + " s, " +
                  vove::fmt_f(double(integer(rec, "size")) / 1000000.0, 1) + " MB");
  Val v = g(rec, "video");
  if (vove::truthy(v)) {
    Val fps = g(v, "fps");
    std::string line = "  video  " + txt(v, "codec") + " " + std::to_string(integer(v, "display_width")) + "x" +
                       std::to_string(integer(v, "display_height")) + " @ " +
                       (vove::truthy(fps) ? trim_rate(fps.num()) : std::string("?")) + " fps";
    if (vove::truthy(g(v, "vfr"))) line += " (VFR)";
    line += ", " + txt(v, "pix_fmt") + ", " + std::to_string(integer(v, "bit_depth")) + "-bit";
    if (vove::truthy(g(v, "hdr"))) line += ", HDR";
    lines.push_back(line);
  }
  Val a = g(rec, "audio");
  if (vove::truthy(a)) {
    std::string line = "  audio  " + txt(a, "codec") + " " + std::to_string(integer(a, "sample_rate")) + " Hz, " +
                       std::to_string(integer(a, "channels")) + " ch";
    if (vove::truthy(g(a, "channel_layout"))) line += " (" + txt(a, "channel_layout") + ")";
    lines.push_back(line);
  }
  Val l = g(rec, "loudness");
  if (vove::truthy(l))
    lines.push_back("  loudness " + txt(l, "integrated_lufs") + " LUFS integrated, true peak " +
                    txt(l, "true_peak_dbtp") + " dBTP, range " + txt(l, "lra_lu") + " LU");
  for (const Val& n : vevazizov::master::iterate(g(rec, "notes"))) lines.push_back("  note: " + vove::pystr(n));
  return vove::join(lines, "\n");
}

// Argument errors are settled before run_main starts; the probing, measuring and printing happen
// inside the lambda it is given.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "probe";
  p.description = "Probe media for editing, or check this machine's editing toolchain.";
  p.epilog = EXIT_CODES_HELP;
  p.raw = true;
  vove::Arg& files_arg = p.pos("files");
  files_arg.nargs = "*";
  files_arg.help = "media files to probe";
  p.opt({"--doctor"}).store_true().help = "report ffmpeg filters, encoders, whisper.cpp and Node availability";
  p.opt({"--loudness"}).store_true().help = "also measure integrated loudness and true peak (decodes the audio)";
  p.opt({"--json"}).store_true().help = "print JSON";
  const Val a = vove::parse_args(p, args);
  std::vector<std::string> files;
  for (const Val& f : vevazizov::master::iterate(vove::get(a, "files", Val())))
    files.push_back(f.is_str() ? f.s : vove::pystr(f));
  const bool doc = vove::B(a, "doctor"), loud = vove::B(a, "loudness"), json = vove::B(a, "json");
  // --doctor alone is a complete request, so an empty file list is an error only without it.
  if (files.empty() && !doc) vove::ap::fail(vove::ap::norm(p, p.prog), "give a media file or --doctor");
  return run_main([&]() -> int {
    Val out = Val::dict();
    if (doc) out.d->set("doctor", doctor());
    Val list = Val::list();
    // All files are probed before anything is printed, so an EditError on a later file leaves no
    // partial report of the earlier ones.
    for (const std::string& f : files) {
      Val rec = probe(f);
      // Stream 0 is the one stored under "audio", so the loudness belongs to the stream the report
      // describes. Files without audio are not measured.
      if (loud && vove::truthy(vove::get(rec, "audio", Val()))) rec.d->set("loudness", measure_loudness(f, 0, ""));
      rec.d->set("notes", notes_for(rec));
      list.l->push_back(rec);
    }
    if (json) {
      Val doc_v;
      // The JSON shape follows the request: one file gives its bare record, --doctor alone gives
      // the bare toolchain record, and other mixes give an object with "files" and, if asked,
      // "doctor". Scripts that read the output depend on these three shapes.
      if (!doc && files.size() == 1)
        doc_v = (*list.l)[0];
      else if (doc && files.empty())
        doc_v = vove::get(out, "doctor", Val());
      else {
        out.d->set("files", list);
        doc_v = out;
      }
      vove::DumpOpts o;
      o.indent = 2;
      o.ensure_ascii = false;
      o.terminal = true;  // printed, with the names and tags a media file holds
      vove::out(vove::dumps(doc_v, o) + "\n");
    } else {
      // File names and tags can hold control characters, so the text report is escaped before it
      // reaches the terminal.
      if (doc) vove::out(vove::control_escape_text(describe_doctor(vove::get(out, "doctor", Val())) + "\n"));
      for (const Val& r : *list.l) vove::out(vove::control_escape_text(describe(r) + "\n"));
    }
    if (doc) {
      // Checked after printing, so the user still sees the whole report when missing ffmpeg tools
      // turn the exit code into 3.
      Val ff = vove::get(vove::get(out, "doctor", Val()), "ffmpeg", Val());
      if (ff.is_dict() && ff.d->has("error")) return 3;
    }
    return 0;
  });
}

}  // namespace vevazizov::master_probe

// The master-edit unit's tools; the video editing tools join this list as they land.
VEVAZIZOV_REG(reg_probe, "master-edit/probe", vevazizov::master_probe::main);
