// `qv video`: showcase videos from game footage through ffmpeg. The runner
// and probe, the built-in fonts, the overlay and card drawings, the segment
// renderer, the EDL compiler and the helper commands (contact sheet, first
// real frame, beats, recorder mux).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/img.h"

namespace vove {
struct Val;
struct Parser;
}  // namespace vove

namespace vevazizov::modder {

namespace video_fonts {
struct EmbeddedFile {
  const char* name;
  const char* const* parts;
  std::size_t part_count;
  std::size_t size;
};
extern const EmbeddedFile files[5];
std::string b64(const EmbeddedFile& f);
}  // namespace video_fonts

namespace video {

using ProcResult = master_mk::ProcResult;
using Rgba = std::array<int, 4>;

extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);

// ---- runner, probe and value helpers
ProcResult ff(const std::vector<std::string>& args, bool quiet);
vove::Val probe_ffmpeg(const std::string& path);
vove::Val probe(const std::string& path);
std::string mkdtemp_qv(const std::string& prefix);
vove::Val jg(const vove::Val& d, const std::string& key, vove::Val def);
vove::Val jg(const vove::Val& d, const std::string& key);
double num_of(const vove::Val& v, double def = 0.0);
std::vector<double> frange(double start, double stop, double step);
// A value that goes into an ffmpeg filter as its str() text: an int, a
// finite float or a text that reads whole as a finite number; anything else
// ends the run ("<key> must be a number"), so an EDL cannot add filters.
std::string num_text(const vove::Val& v, const std::string& key);
// A number about to become an integer or a pixel value: not finite or past
// 2^53 ends the run ("<key> must be a finite number").
double finite(double v, const std::string& key);

// ---- fonts
img::SizedFont font(const std::string& role, long long size);
std::string font_dir();
std::map<std::string, std::string>& font_overrides();

// ---- drawings
Rgba rgba(const vove::Val& v, const std::string& def);
long long title_chip(const std::string& title, const std::string& credit, long long W, long long H,
                     const vove::Val& theme, const std::string& out);
void hook_text(const std::string& text, long long W, long long H, const vove::Val& theme, const std::string& out,
               double size);
void badge(const std::string& text, long long W, long long H, const vove::Val& theme, const std::string& out);
void card(const vove::Val& card, long long W, long long H, const vove::Val& theme, const std::string& out);

// ---- segments
std::string fill_filter(const std::string& mode, long long W, long long H, const vove::Val& zoom,
                        const vove::Val& crop);
double seg_dur(const vove::Val& seg, const vove::Val& bpm);
void fft(std::vector<std::complex<double>>& a);
std::string render_segment(long long index, const vove::Val& seg, const vove::Val& edl, const std::string& tmp_dir,
                           long long width, long long height, const vove::Val& fps, double dur, double trans_in,
                           double trans_out, long long titled_total);

// ---- commands
void compile_edl(const std::string& edl_path, const std::string& out_path, bool preview, bool keep);
void contact(const std::string& input, const std::string& output, double every, long long cols, long long width,
             double start, const vove::Val& end);
double first_frame(const std::string& input, double start, double step, double limit, double min_mean,
                   double min_dev);
vove::Val beats(const std::string& input);
void mux(const std::string& video, const std::string& audio, const std::string& meta, const std::string& output,
         const vove::Val& offset);

}  // namespace video
}  // namespace vevazizov::modder
