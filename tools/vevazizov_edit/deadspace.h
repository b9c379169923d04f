// master-edit/deadspace: silences, filler words and retaken lines found in a
// recording, written as an edit-decision list and cut with one ffmpeg run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov_edit/words.h"

namespace vevazizov::master_deadspace {

// Declares the steps from a recording to a shorter one. analyze or analyze_envelope yields an
// Analysis with cuts, merge_cuts and keeps_from_cuts turn cuts into the spans to keep, and snap
// can add a frame Grid. render takes those spans and the grid, and Settings is handed to both the
// analysis and the render.
extern const char* const DEFAULT_FILLERS;

// Carries the same four values as Settings, so a named pace can supply them together.
struct Pace {
  double min_silence, pad_before, pad_after, min_cut;
};
const std::map<std::string, Pace>& paces();

// The initial values apply until a caller replaces them. threshold stays empty unless a level is
// given, which keeps "not set" apart from a level of 0.
struct Settings {
  std::string pace = "normal";
  std::string retakes = "fuzzy";
  double min_silence = 0.35, pad_before = 0.08, pad_after = 0.14, min_cut = 0.12;
  double crossfade_ms = 30.0;
  std::optional<double> threshold;
  int64_t audio_stream = 0;
  int64_t crf = 16;
  std::set<std::string> fillers;
};

// Also used by the captions tool, through its norm, to match fillers and weak endings, so a change
// here alters the captions as well.
std::string norm_token(const std::string& text);

struct Analysis {
  vove::Val levels;
  vove::Val threshold_db;
  std::vector<vove::Val> cuts;
  double start = 0.0;
  double end = 0.0;
};

// The speech limits are optional, so callers must test them before use.
struct SilenceScan {
  std::vector<std::pair<double, double>> silences;
  std::optional<double> speech_start, speech_end;
};

vove::Val make_cut(double start, double end, const std::string& reason, const vove::Val& text);
SilenceScan find_silences(const std::vector<double>& envelope, double hop, double gate, double min_blip);
Analysis analyze(const std::string& path, const vove::Val& probe, const Settings& s,
                 const std::optional<std::vector<master_mk::Word>>& words);
// The analysis of an envelope already measured (everything of analyze but the decoding).
Analysis analyze_envelope(const std::vector<double>& envelope, const vove::Val& probe, const Settings& s,
                          const std::optional<std::vector<master_mk::Word>>& words);
std::vector<vove::Val> transcript_cuts(const std::vector<master_mk::Word>& words, const std::set<std::string>& fillers,
                                       const std::string& retakes, double pad_before, double pad_after, double lo,
                                       double hi);
double seq_ratio(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Times are held as doubles, with a flag beside each that marks a whole-number value.
struct Keep {
  double start = 0;
  bool start_is_int = false;
  double end = 0;
  bool end_is_int = false;
};
// The frame rate is kept as text, while the frames are pairs of integers.
struct Grid {
  std::string fps;
  std::vector<std::pair<int64_t, int64_t>> frames;
};

std::vector<vove::Val> merge_cuts(const std::vector<vove::Val>& cuts);
std::vector<Keep> keeps_from_cuts(const std::vector<vove::Val>& cuts, double start, double end);
// The grid is optional; pass it on to render together with the spans returned beside it, since the
// two belong together.
std::pair<std::vector<Keep>, std::optional<Grid>> snap(const std::vector<Keep>& keeps, const vove::Val& probe,
                                                       double min_len);

const std::map<std::string, std::vector<std::string>>& audio_codecs();
// The ffmpeg filter graph of the cut (exposed for tests).
std::string render_graph(const vove::Val& probe, const std::vector<Keep>& keeps, const std::optional<Grid>& grid,
                         bool video_out, const Settings& s);
void render(const std::string& input, const vove::Val& probe, const std::vector<Keep>& keeps,
            const std::optional<Grid>& grid, const std::string& output, const Settings& s);
// Takes plain start and end pairs, so Keep values have to be converted first.
std::vector<master_mk::Word> remap_words(const std::vector<master_mk::Word>& words,
                                         const std::vector<std::pair<double, double>>& keeps);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::master_deadspace
