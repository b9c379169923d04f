// master-edit/deadspace: the render of the keep ranges, the edit-decision
// list, the command line and the run from input to report.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <algorithm>
#include <cerrno>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_edit/deadspace.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_deadspace {

using master_mk::EditError;
using master_mk::Word;
using vove::Val;

namespace {


// Goes through decimal text so that figures in the EDL and the summary print with the intended
// digits. Values that are not finite pass through unchanged.
double roundn(double x, int n) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, n).c_str(), nullptr);
}

// Rounding a value taken from a dict: an int stays an int.
Val round_val(const Val& v, int n) {
  if (v.is_int()) return v;
  if (v.is_bool()) return Val(roundn(v.b ? 1.0 : 0.0, n));
  if (v.is_float()) return Val(roundn(v.f, n));
  return Val(0.0);
}

// Lowercase and with the dot, so "Clip.MP4" gives ".mp4". The codec table and the comparisons
// below expect this form.
std::string lower_ext(const std::string& path) { return vove::lower(vevazizov::master::splitext(path).second); }

// Both conditions are needed: a video container asked for from a source without a picture is not a
// video render, and a source with a picture can still be written as .wav. A true result also means
// snap produced a Grid, because both look at the same "video" entry.
bool is_video_out(const Val& probe, const std::string& output) {
  const std::string ext = lower_ext(output);
  return vove::truthy(vove::get(probe, "video", Val())) &&
         (ext == ".mp4" || ext == ".mov" || ext == ".m4v" || ext == ".mkv");
}

// An output that names the input under another spelling (./x, an absolute
// path, a link) would be truncated by ffmpeg or replaced while it is read.
void refuse_overwrite(const std::string& input, const std::string& out) {
  struct stat a, b;
  // Device and inode identify the file itself, so hard links and symbolic links are recognised
  // whatever the path looks like. If either path does not exist, stat fails and this test says
  // nothing.
  bool same = stat(input.c_str(), &a) == 0 && stat(out.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (!same) {
    char ra[PATH_MAX], rb[PATH_MAX];
    // The second test compares resolved paths. realpath fails for a file that does not exist yet,
    // so for the output just its directory is resolved and the file name is put back on.
    if (realpath(input.c_str(), ra)) {
      std::string dir = vove::dirname(master_mk::abspath(out));
      char rd[PATH_MAX];
      if (realpath(dir.empty() ? "." : dir.c_str(), rd))
        same = std::string(rd) + "/" + vove::basename(out) == std::string(ra);
      (void)rb;
    }
  }
  if (same) throw EditError("output would overwrite the input: " + out, 2);
}

}  // namespace

// Serves as the encoder settings and also as the list of accepted audio extensions: a type missing
// here is refused by render. Keys must match what lower_ext returns.
const std::map<std::string, std::vector<std::string>>& audio_codecs() {
  static const std::map<std::string, std::vector<std::string>> t = {
      {".wav", {"-c:a", "pcm_s24le"}},
      {".flac", {"-c:a", "flac"}},
      {".m4a", {"-c:a", "aac", "-b:a", "256k"}},
      {".aac", {"-c:a", "aac", "-b:a", "256k"}},
      {".mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
      {".opus", {"-c:a", "libopus", "-b:a", "160k"}}};
  return t;
}

// Writes the ffmpeg filter graph as one string whose results are labelled [a] and, for video, [v].
// It needs at least one keep, and for video a grid with one frame range per keep in the same
// order. Sound and picture are cut separately at the same points, so they stay in step only if
// both paths produce the same total length.
std::string render_graph(const Val& probe, const std::vector<Keep>& keeps, const std::optional<Grid>& grid,
                         bool video_out, const Settings& s) {
  const size_t n = keeps.size();
  const double d = s.crossfade_ms / 1000.0;
  std::vector<std::string> chains;
  if (video_out) {
    const std::string R = grid->fps;
    auto trim = [&](size_t i) {
      // Frame numbers are used instead of times so that no rounding inside ffmpeg can shift a cut
      // by a frame. Resetting the timestamps makes each piece start at zero, as concat expects.
      return "trim=start_frame=" + std::to_string(grid->frames[i].first) +
             ":end_frame=" + std::to_string(grid->frames[i].second) + ",setpts=PTS-STARTPTS";
    };
    // The fps filter comes before the trim because the frame numbers refer to the constant-rate
    // grid, not to the frames as stored. A single keep needs neither split nor concat.
    if (n == 1) {
      chains.push_back("[0:v:0]fps=" + R + "," + trim(0) + "[v]");
    } else {
      // A labelled stream can be consumed once, so the picture is split into one copy per keep
      // before trimming.
      std::string split = "[0:v:0]fps=" + R + ",split=" + std::to_string(n);
      for (size_t i = 0; i < n; ++i) split += "[s" + std::to_string(i) + "]";
      chains.push_back(split);
      for (size_t i = 0; i < n; ++i)
        chains.push_back("[s" + std::to_string(i) + "]" + trim(i) + "[v" + std::to_string(i) + "]");
      std::string cat;
      for (size_t i = 0; i < n; ++i) cat += "[v" + std::to_string(i) + "]";
      chains.push_back(cat + "concat=n=" + std::to_string(n) + ":v=1:a=0[v]");
    }
  }
  const std::string ain = "[0:a:" + std::to_string(s.audio_stream) + "]";
  for (size_t i = 0; i < n; ++i) {
    // A crossfade overlaps two pieces and would shorten the sound by its length at each join. Each
    // side of a join is therefore lengthened by half. With 30 ms, keeps 0-2 and 5-8 are read as
    // 0-2.015 and 4.985-8, and 2.015 + 3.015 - 0.03 gives 5.0 s, the same as the picture. The
    // outer ends get no extension.
    const double lead = i == 0 ? 0.0 : d / 2, tail = i + 1 < n ? d / 2 : 0.0;
    chains.push_back(ain + "atrim=start=" + vove::fmt_f(keeps[i].start - lead, 6) +
                     ":end=" + vove::fmt_f(keeps[i].end + tail, 6) + ",asetpts=PTS-STARTPTS[a" + std::to_string(i) + "]");
  }
  std::string cur = "a0";
  if (n >= 2) {
    // The test is made on the text ffmpeg will read, so a tiny value that prints as zero is
    // handled like zero.
    const std::string dtext = vove::fmt_f(d, 4);
    if (dtext == "0.0000") {
      // acrossfade reads a zero length as "use its default sample count" and
      // would eat about a second of sound at every join: join end to end.
      std::string cat;
      for (size_t i = 0; i < n; ++i) cat += "[a" + std::to_string(i) + "]";
      // The same label the crossfade loop would end on, so the final chain does not need to know
      // which way the pieces were joined.
      cur = "x" + std::to_string(n - 1);
      chains.push_back(cat + "concat=n=" + std::to_string(n) + ":v=0:a=1[" + cur + "]");
    } else {
      // Pieces are joined from left to right: a0 with a1 gives x1, x1 with a2 gives x2, and so on.
      // The qsin curves keep the loudness about even through the overlap of unrelated sound.
      for (size_t j = 1; j < n; ++j) {
        chains.push_back("[" + cur + "][a" + std::to_string(j) + "]acrossfade=d=" + dtext + ":c1=qsin:c2=qsin[x" +
                         std::to_string(j) + "]");
        cur = "x" + std::to_string(j);
      }
    }
  }
  double total = 0;
  for (const Keep& k : keeps) total += k.end - k.start;
  std::vector<std::string> fades;
  // A 5 ms fade hides the click where the sound now starts or stops in the middle of the
  // recording. If the source's own start or end is kept, within 1 ms, that side is left as it was.
  if (keeps.front().start > 0.001) fades.push_back("afade=t=in:d=0.005");
  if (vove::get(probe, "end", Val()).num() - 0.001 > keeps.back().end)
    fades.push_back("afade=t=out:st=" + vove::fmt_f(std::max(total - 0.005, 0.0), 6) + ":d=0.005");
  // A chain needs at least one filter between its labels, so anull passes the sound through when
  // no fade applies.
  chains.push_back("[" + cur + "]" + (fades.empty() ? std::string("anull") : vove::join(fades, ",")) + "[a]");
  return vove::join(chains, ";");
}

// Builds the ffmpeg command and hands it to render_into. The keeps and the grid must come from the
// same snap call, since the graph takes the sound from one and the picture from the other.
void render(const std::string& input, const Val& probe, const std::vector<Keep>& keeps, const std::optional<Grid>& grid,
            const std::string& output, const Settings& s) {
  const std::string ext = lower_ext(output);
  const bool video_out = is_video_out(probe, output);
  if (vove::truthy(vove::get(probe, "video", Val())) && !video_out && !audio_codecs().count(ext))
    throw EditError("unsupported output extension " + ext + "; use .mp4/.mov/.mkv or an audio type", 2);
  const std::string graph = render_graph(probe, keeps, grid, video_out, s);
  const std::string ffmpeg = master_mk::find_binary("ffmpeg", "EDIT_FFMPEG");
  std::vector<std::string> argv = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-y", "-i",
                                   master_mk::media_path(input)};
  // A recording with many cuts makes a very long graph, and operating systems limit the length of
  // command-line arguments, so a large one is passed through a file beside the output.
  if (vove::cplen(graph) <= 100000) {
    argv.push_back("-filter_complex");
    argv.push_back(graph);
  } else {
    const std::string gpath = output + ".graph.txt";
    vove::write_text(gpath, graph);
    auto v = master_mk::ffmpeg_version();
    // From version 7 on, ffmpeg reads an option's value from a file with the "-/" form; older
    // versions use the separate script option. If the version cannot be determined, the newer form
    // is used.
    argv.push_back(v && v->first < 7 ? "-filter_complex_script" : "-/filter_complex");
    argv.push_back(master_mk::media_path(gpath));
  }
  if (video_out) {
    argv.insert(argv.end(), {"-map", "[v]", "-map", "[a]"});
    auto [vargs, note] = master_mk::video_codec_args(vove::get(probe, "video", Val()), s.crf, "medium");
    argv.insert(argv.end(), vargs.begin(), vargs.end());
    // The output rate repeats the grid's rate, so the encoder does not drop or duplicate frames
    // after they were cut by number.
    argv.insert(argv.end(), {"-r", grid->fps, "-c:a", "aac", "-b:a", "256k"});
    // Moves the index to the front so playback can start before the whole file has loaded. This
    // option belongs to the MP4 and MOV family, so .mkv goes without it.
    if (ext == ".mp4" || ext == ".mov" || ext == ".m4v") argv.insert(argv.end(), {"-movflags", "+faststart"});
  } else {
    auto it = audio_codecs().find(ext);
    // Reached when a source without a picture is given an extension outside the table, including
    // video ones such as .mp4.
    if (it == audio_codecs().end()) throw EditError("unsupported audio output " + ext, 2);
    argv.insert(argv.end(), {"-map", "[a]"});
    argv.insert(argv.end(), it->second.begin(), it->second.end());
  }
  // ffmpeg writes a temporary file beside the output; it replaces the output
  // only once ffmpeg has succeeded.
  master_mk::render_into(std::move(argv), output, "deadspace", output);
}

namespace {

// Declares the command line. The timing options carry no default on purpose of lookup:
// settings_from must be able to tell "not given" from a number in order to fall back to the chosen
// preset.
vove::Parser build_parser() {
  vove::Parser p;
  p.prog = "deadspace";
  p.description = "Cut dead space (silences, plus ums and retakes when word timings are given).";
  p.epilog = master_mk::EXIT_CODES_HELP;
  p.raw = true;
  p.pos("input").help = "video or audio file";
  p.opt({"-o", "--output"}).help = "output file (default: <input>.cut.<ext>)";
  p.opt({"--edl"}).help = "EDL JSON path (default: <output stem>.edl.json)";
  p.opt({"--transcript"}).help = "word timings JSON/SRT/VTT for filler + retake cuts";
  vove::Arg& pace = p.opt({"--pace"}).def("normal");
  // These names must match the keys of paces(), because settings_from looks the choice up with
  // at(), which throws on an unknown key.
  pace.choices = {"loose", "normal", "tight"};
  pace.help = "preset: tight (shorts), normal (default), loose (talks)";
  auto fl = [&](const char* name, const char* help) {
    vove::Arg& a = p.opt({name});
    a.type = "float";
    a.help = help;
    return &a;
  };
  fl("--threshold", "silence gate in dBFS (default: adaptive)");
  fl("--min-silence", "pauses shorter than this are kept (s)");
  fl("--pad-before", "air kept before speech starts (s)");
  fl("--pad-after", "air kept after speech ends (s)");
  fl("--min-cut", "skip cuts shorter than this (s)");
  vove::Arg& cf = p.opt({"--crossfade-ms"}).def(30.0);
  cf.type = "float";
  cf.help = "audio crossfade at joins (ms)";
  p.opt({"--fillers"}).def(DEFAULT_FILLERS).help = "comma list of filler words to cut";
  p.opt({"--no-fillers"}).store_true().help = "do not cut filler words";
  vove::Arg& rt = p.opt({"--retakes"}).def("fuzzy");
  rt.choices = {"off", "exact", "fuzzy"};
  rt.help = "repeated-line detection (needs --transcript); last take wins";
  vove::Arg& as = p.opt({"--audio-stream"}).def(0);
  as.type = "int";
  as.help = "which audio stream to analyze";
  p.opt({"--dry-run"}).store_true().help = "write the EDL only, do not render";
  p.opt({"--from-edl"}).help = "render the cuts in this EDL (apply=false vetoes a cut)";
  vove::Arg& crf = p.opt({"--crf"}).def(16);
  crf.type = "int";
  crf.help = "video quality, lower is better (default 16)";
  p.opt({"--json"}).store_true().help = "print a JSON summary";
  return p;
}

// Turns parsed arguments into Settings, with an explicit option taking precedence over the preset
// of --pace.
Settings settings_from(const Val& a) {
  Settings s;
  s.pace = vove::S(a, "pace");
  const Pace& pc = paces().at(s.pace);
  auto num = [&](const char* k, double def) {
    Val v = vove::get(a, k, Val());
    // The test is for None and not for truth, so an explicit 0, for instance --pad-before 0, is
    // respected and not replaced by the preset.
    return v.is_none() ? def : v.num();
  };
  s.min_silence = num("min_silence", pc.min_silence);
  s.pad_before = num("pad_before", pc.pad_before);
  s.pad_after = num("pad_after", pc.pad_after);
  s.min_cut = num("min_cut", pc.min_cut);
  Val th = vove::get(a, "threshold", Val());
  // Left unset when the option is missing, and analyze_envelope then uses the level it measured
  // itself.
  if (!th.is_none()) s.threshold = th.num();
  s.crossfade_ms = num("crossfade_ms", 30.0);
  s.retakes = vove::S(a, "retakes");
  s.audio_stream = vove::get(a, "audio_stream", Val(0)).i;
  s.crf = vove::get(a, "crf", Val(16)).i;
  // With --no-fillers the set stays empty, which does more than stop filler cuts: "um" then counts
  // as an ordinary word that can protect sound and take part in retake matching.
  if (!vove::B(a, "no_fillers"))
    for (const std::string& piece : vove::split(vove::S(a, "fillers"), ","))
      if (!vove::strip(piece).empty()) s.fillers.insert(norm_token(piece));
  return s;
}

// Runs the whole job: probe, obtain cuts from an analysis or an EDL, turn them into keeps, snap
// those, write the EDL, then render and report. The EDL is written before rendering, so it is
// there for a dry run and also after a failed render. Both sources of cuts share everything from
// keeps_from_cuts on.
int run_cut(const Val& a, const Settings& st) {
  const std::string input = vove::S(a, "input");
  const Val probe = master_mk::probe(input);
  const Val streams = vove::get(probe, "audio_streams", Val());
  const int64_t count = streams.is_list() ? int64_t(streams.l->size()) : streams.is_dict() ? int64_t(streams.d->size()) : 0;
  if (count == 0)
    throw EditError("no audio stream: dead space is found in the audio. Use a transcript-driven edit or cut by hand.", 2);
  // Must come before the analysis and the word remapping, since both use this number to index the
  // stream list directly.
  if (st.audio_stream < 0 || st.audio_stream >= count || !streams.is_list())
    throw EditError("there is no audio stream #" + std::to_string(st.audio_stream), 2);
  const std::string output =
      vove::truthy(vove::get(a, "output", Val())) ? vove::S(a, "output") : master_mk::default_output(input, ".cut");
  // Derived from the output name and not from the input, so several outputs of one source get
  // separate EDLs.
  const std::string edl = vove::truthy(vove::get(a, "edl", Val()))
                              ? vove::S(a, "edl")
                              : master_mk::default_output(output, "", std::string(".edl.json"));
  // Both targets are checked before anything is written, because the EDL could destroy the input
  // just as the render could.
  refuse_overwrite(input, output);
  refuse_overwrite(input, edl);
  std::optional<std::vector<Word>> words;
  if (vove::truthy(vove::get(a, "transcript", Val()))) {
    const Val dur = vove::get(probe, "duration", Val());
    words = master_mk::load_words(vove::S(a, "transcript"), dur.is_none() ? std::nullopt : std::optional<double>(dur.num()));
  }
  Analysis an;
  std::vector<Val> cuts;
  // With an EDL the sound is not analysed again: its cuts are used with their "apply" flags, and
  // the stored levels and threshold are carried into the new EDL. The pad, gate and minimum
  // options then have no effect on the cuts, while the crossfade still does. A transcript given
  // here serves just for remapping.
  if (vove::truthy(vove::get(a, "from_edl", Val()))) {
    const Val doc = vove::loads(vove::read_text(vove::S(a, "from_edl")));
    const Val c = vove::get(doc, "cuts", Val());
    if (c.is_list()) cuts = *c.l;
    Val anv = vove::get(doc, "analysis", Val());
    an.levels = vove::get(anv, "levels", Val());
    an.threshold_db = vove::get(anv, "threshold_db", Val());
    an.start = 0;
    an.end = vove::get(probe, "end", Val()).num();
  } else {
    an = analyze(input, probe, st, words);
    // Merging before the EDL is written makes a veto work. If a silence and a filler overlapped as
    // two entries, setting apply=false on one would leave the other still removing the shared
    // part.
    cuts = merge_cuts(an.cuts);
    for (Val& c : cuts) {
      // The keeps are computed from these rounded values, not the finer ones, so a later
      // --from-edl run on an unedited EDL starts from the same numbers.
      c.d->set("start", round_val(vove::get(c, "start", Val()), 4));
      c.d->set("end", round_val(vove::get(c, "end", Val()), 4));
      c.d->set("apply", Val(true));
    }
  }
  std::vector<Keep> keeps = keeps_from_cuts(cuts, an.start, an.end);
  if (keeps.empty()) throw EditError("every second would be cut; check --threshold", 2);
  // A keep must be longer than the crossfade it takes part in. The default 30 ms gives 0.03 + 0.04
  // = 0.07 s, 100 ms gives 0.14 s, and very short crossfades still require 0.07 s.
  auto [snapped, grid] = snap(keeps, probe, std::max(st.crossfade_ms / 1000 + 0.04, 0.07));
  // Snapping can leave nothing (keeps inside the last partial frame).
  if (snapped.empty()) throw EditError("every second would be cut; check --threshold", 2);
  const double source = an.end - an.start;
  // Measured on the snapped keeps, so the reported lengths include the rounding to frames and any
  // short keeps that were joined, and can differ from the sum of the cuts.
  double kept = 0;
  for (const Keep& k : snapped) kept += k.end - k.start;
  const double saved = source - kept;
  std::vector<Val> applied;
  for (const Val& c : cuts) {
    const Val* ap = c.is_dict() ? c.d->get("apply") : nullptr;
    // The same rule as in keeps_from_cuts; the two must agree, or the report would count cuts that
    // were not made.
    if (!ap || vove::truthy(*ap)) applied.push_back(c);
  }
  Val by_reason = Val::dict();
  for (const Val& c : applied)
    for (const std::string& r : vove::split(vove::pystr(vove::get(c, "reason", Val())), "+")) {
      // A merged cut counts once under each of its reasons, so "silence+filler" adds one to both
      // and the sum over reasons can exceed the number of cuts.
      Val* cur = by_reason.d->get(r);
      by_reason.d->set(r, Val(cur ? cur->i + 1 : int64_t(1)));
    }
  // The edit-decision list.
  Val doc = Val::dict();
  doc.d->set("version", Val(1));
  doc.d->set("tool", Val("master edit/deadspace"));
  doc.d->set("source", vove::get(probe, "path", Val()));
  doc.d->set("duration", Val(roundn(source, 4)));
  // Null for a source without video, where there is no frame grid.
  doc.d->set("fps", grid ? Val(grid->fps) : Val());
  Val sv = Val::dict();
  sv.d->set("pace", Val(st.pace));
  sv.d->set("min_silence", Val(st.min_silence));
  sv.d->set("pad_before", Val(st.pad_before));
  sv.d->set("pad_after", Val(st.pad_after));
  sv.d->set("min_cut", Val(st.min_cut));
  sv.d->set("crossfade_ms", Val(st.crossfade_ms));
  sv.d->set("retakes", Val(st.retakes));
  doc.d->set("settings", sv);
  Val anv = Val::dict();
  anv.d->set("levels", an.levels);
  anv.d->set("threshold_db", an.threshold_db);
  doc.d->set("analysis", anv);
  doc.d->set("note",
             Val("cuts[] is the source of truth: set apply=false to veto a cut, append {start, end, reason: 'manual'} "
                 "to add one, then run --from-edl."));
  // The full list goes in, vetoed cuts included, so a veto survives a rerun and can be lifted
  // again. The keep list further down is output only; --from-edl does not read it.
  doc.d->set("cuts", Val::list(cuts));
  Val keepv = Val::list();
  for (const Keep& k : snapped) {
    Val o = Val::dict();
    // An integer bound typed into an EDL is written back as an integer and not as 3.0.
    o.d->set("start", k.start_is_int ? Val(int64_t(k.start)) : Val(roundn(k.start, 4)));
    o.d->set("end", k.end_is_int ? Val(int64_t(k.end)) : Val(roundn(k.end, 4)));
    keepv.l->push_back(o);
  }
  doc.d->set("keep", keepv);
  Val outv = Val::dict();
  outv.d->set("path", Val(master_mk::abspath(output)));
  outv.d->set("duration", Val(roundn(kept, 4)));
  outv.d->set("saved", Val(roundn(saved, 4)));
  doc.d->set("output", outv);
  master_mk::write_json(edl, doc);
  Val sum = Val::dict();
  sum.d->set("input", vove::get(probe, "path", Val()));
  sum.d->set("edl", Val(master_mk::abspath(edl)));
  sum.d->set("cuts", Val(int64_t(applied.size())));
  sum.d->set("by_reason", by_reason);
  sum.d->set("source_s", Val(roundn(source, 2)));
  sum.d->set("output_s", Val(roundn(kept, 2)));
  sum.d->set("saved_s", Val(roundn(saved, 2)));
  // An empty source would otherwise divide by zero.
  sum.d->set("saved_pct", Val(source != 0 ? roundn(saved * 100 / source, 1) : 0.0));
  sum.d->set("threshold_db", an.threshold_db);
  sum.d->set("rendered", Val(false));
  if (!vove::B(a, "dry_run")) {
    render(input, probe, snapped, grid, output, st);
    // The finished file is probed so that the reported path and drift describe what was written,
    // not what was planned.
    const Val op = master_mk::probe(output);
    sum.d->set("rendered", Val(true));
    sum.d->set("output", vove::get(op, "path", Val()));
    std::vector<Val> streams_out;
    if (vove::truthy(vove::get(op, "video", Val()))) streams_out.push_back(vove::get(op, "video", Val()));
    for (const Val& x : vevazizov::master::iterate(vove::get(op, "audio_streams", Val()))) streams_out.push_back(x);
    std::vector<double> durs;
    for (const Val& x : streams_out)
      if (vove::truthy(x) && vove::truthy(vove::get(x, "duration", Val()))) durs.push_back(vove::get(x, "duration", Val()).num());
    // Drift makes sense for exactly one picture and one sound duration, so it is left out if
    // either is missing. Durations of 10.02 and 10.00 s give 20 ms.
    if (durs.size() == 2) sum.d->set("av_drift_ms", Val(roundn(std::fabs(durs[0] - durs[1]) * 1000, 1)));
    if (words) {
      // This third file gets its name from the output, so it needs its own check against the
      // input.
      const std::string wpath = master_mk::default_output(output, "", std::string(".words.json"));
      refuse_overwrite(input, wpath);
      const double off = vove::get((*streams.l)[size_t(st.audio_stream)], "offset", Val()).num();
      std::vector<Word> shifted = *words;
      // The loaded words still count from the start of the audio stream, while the keeps are on
      // the container's timeline. Without the offset, words near a cut would be assigned to the
      // wrong keep. The snapped keeps are used because those are the ones rendered.
      for (Word& w : shifted) w.start += off, w.end += off;
      std::vector<std::pair<double, double>> kp;
      for (const Keep& k : snapped) kp.emplace_back(k.start, k.end);
      master_mk::save_words(wpath, remap_words(shifted, kp), output, "remapped by deadspace", "", Val());
      sum.d->set("words", Val(master_mk::abspath(wpath)));
    }
  }
  // In JSON mode the summary is the whole output, so a program can parse it without stripping the
  // text report.
  if (vove::B(a, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;  // printed, with the paths of the user's files
    vove::out(vove::dumps(sum, o) + "\n");
    return 0;
  }
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const auto& [k, v] : by_reason.d->items) counts.emplace_back(k, v.i);
  // Sorted by reason so the line reads the same whatever order the cuts came in.
  std::sort(counts.begin(), counts.end());
  std::vector<std::string> rl;
  for (const auto& [k, v] : counts) rl.push_back(k + " " + std::to_string(v));
  std::string rep = "deadspace: " + std::to_string(applied.size()) + " cuts (" +
                    (rl.empty() ? std::string("none") : vove::join(rl, ", ")) + "), threshold " +
                    vove::pystr(an.threshold_db) + " dBFS\n";
  rep += "  " + vove::fmt_f(source, 2) + " s -> " + vove::fmt_f(kept, 2) + " s, saved " +
         vove::fmt_f(vove::get(sum, "saved_s", Val()).num(), 2) + " s (" + vove::pystr(vove::get(sum, "saved_pct", Val())) +
         "%)\n";
  rep += "  edl: " + edl + "\n";
  if (vove::B(sum, "rendered")) {
    rep += "  wrote: " + output;
    if (sum.d->has("av_drift_ms")) rep += "  (A/V drift " + vove::pystr(vove::get(sum, "av_drift_ms", Val())) + " ms)";
    rep += "\n";
  }
  if (sum.d->has("words")) rep += "  words on the cut timeline: " + vove::pystr(vove::get(sum, "words", Val())) + "\n";
  for (const Val& c : applied) {
    const std::string reason = vove::pystr(vove::get(c, "reason", Val()));
    // Plain silences are numerous and have no text, so they are left to the EDL. A merged
    // "silence+filler" is still listed, since words were removed there.
    if (reason == "silence") continue;
    const Val t = vove::get(c, "text", Val());
    rep += "  " + vove::rjust(reason, 15) + " " + master_mk::fmt_time(vove::get(c, "start", Val()).num()) +
           "-" + master_mk::fmt_time(vove::get(c, "end", Val()).num()) + "  " + (vove::truthy(t) ? vove::pystr(t) : "") + "\n";
  }
  // The report contains transcript text and file names, which may hold control characters, so it
  // is escaped as a whole before printing.
  vove::out(vove::control_escape_text(rep));
  return 0;
}

}  // namespace

// Arguments and settings are settled first; the work itself runs inside run_main, which supplies
// the exit code. The callback borrows both local values, so it must finish before this function
// returns.
int main(const std::vector<std::string>& args) {
  vove::Parser p = build_parser();
  const Val a = vove::parse_args(p, args);
  const Settings st = settings_from(a);
  return master_mk::run_main([&] { return run_cut(a, st); });
}

}  // namespace vevazizov::master_deadspace

VEVAZIZOV_REG(reg_deadspace, "master-edit/deadspace", vevazizov::master_deadspace::main);
