// 2D sprites and game texture formats: `qv sprite` (cut-out, trimming,
// fitting, pixel art, palettes, team colours, sheets and tiling), `qv sld`
// (Age of Empires II DE sprites), `qv iwi` (Call of Duty IWI v6) and `qv vtf`
// (Valve textures), with their block codecs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vevazizov_modder/img.h"

namespace vove {
struct Val;
struct Parser;
}  // namespace vove

namespace vevazizov::modder {

// ---- block codecs shared by the SLD and VTF readers
namespace fmtutil {
// One BC1 block (8 bytes) to 16 RGBA pixels (64 bytes), row-major.
void bc1_decode(const std::uint8_t* block, std::uint8_t* out, bool force_four);
// One BC4 block (8 bytes) to 16 values.
void bc4_decode(const std::uint8_t* block, std::uint8_t* out);
}  // namespace fmtutil

// ---- qv sprite
namespace sprite {
using Rgb = std::array<int, 3>;
using Colour = std::array<int, 4>;
using Palette = std::vector<Rgb>;

extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);
std::int64_t I(const vove::Val& args, const char* name);
double F(const vove::Val& args, const char* name);
std::optional<Colour> color(const std::string& text);

img::Image crop_bbox(const img::Image& im);
Rgb border_color(const img::Image& im, int b);
// The sprite cut out of a flat background (a flood fill from the border),
// cropped to its visible pixels; never smaller than 1x1.
img::Image cutout(img::Image im, int tol, std::optional<Colour> bg, std::optional<std::int64_t> grey, int spread,
                  bool holes, double keep_top);
img::Image trim(const img::Image& im, std::int64_t pad);
img::Image fit(const img::Image& im, std::int64_t W, std::int64_t H, const std::string& anchor, bool smooth,
               bool upscale);
std::string info(const img::Image& im);

img::Image pixelate(const img::Image& im, std::int64_t W, std::int64_t H, int colours, std::optional<Colour> outline,
                    int threshold);
img::Image add_outline(const img::Image& im, const Colour& colour);
Palette palette_from(const img::Image& ref, std::int64_t max);
img::Image snap_palette(img::Image im, const Palette& palette);
std::pair<img::Image, img::Gray> team_mask(const img::Image& im, const std::string& hue, float sat_floor,
                                           float value_floor);

img::Image sheet(const std::vector<img::Image>& frames, std::int64_t cols, std::int64_t pad, bool vertical);
std::vector<img::Image> slice_sheet(const img::Image& sheet, std::int64_t fw, std::int64_t fh, std::int64_t pad);
std::vector<img::Image> simple_frames(const img::Image& im, std::int64_t n, const std::string& kind);
img::Image seamless(const img::Image& im, double blend);
img::Image tile_preview(const img::Image& im, std::int64_t n);
img::Image preview(const img::Image& im, std::int64_t scale, std::int64_t cell);
// Source-over of two straight-alpha RGBA pixels in 8-bit integer arithmetic.
void over(std::uint8_t* dst, const std::uint8_t* src);
}  // namespace sprite

// ---- qv sld
namespace sld {
inline constexpr int LAYER_ORDER[5] = {1, 2, 4, 8, 16};
const char* layer_name(int bit);

struct RawLayer {
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int flags = 0;
  int byte2 = 0;
  std::uint64_t n_cmds = 0;
  std::uint64_t n_blocks = 0;
};

struct Frame {
  std::int32_t canvas_w = 0, canvas_h = 0;
  std::int32_t hotspot_x = 0, hotspot_y = 0;
  img::Image main;
  img::Image damage;
  img::Gray shadow;
  img::Gray player;
  std::map<int, RawLayer> layers;
};

struct Grid {
  std::int32_t cols = 0, rows = 0;
  std::int32_t channels = 1;
  std::vector<std::uint8_t> pixels;
};

struct Src {
  img::Image image;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
  img::Gray player;
  img::Gray shadow;
};

struct Box {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);

std::string must_read(const std::string& path);
// Every frame of the file; a refusal ends the run ("qv: <name>: ...").
std::vector<Frame> read_bytes(const std::string& data, const std::string& name);
// The same walk frame by frame, so a caller keeps one frame in memory at a
// time. Without pixels only the layer records are read and checked.
struct ReadOpts {
  bool pixels = true;
  // Refuse canvases and boxes too large to hold, even without pixels.
  bool check_size = false;
};
template <class F>
void read_frames(const std::string& data, const std::string& name, const ReadOpts& opts, F&& each);
void read_walk(const std::string& data, const std::string& name, const ReadOpts& opts, void* ctx,
               void (*each)(void*, Frame&));
template <class F>
void read_frames(const std::string& data, const std::string& name, const ReadOpts& opts, F&& each) {
  read_walk(data, name, opts, &each, [](void* c, Frame& f) { (*static_cast<F*>(c))(f); });
}
void info(const std::string& path);
void to_png(const std::string& path, const std::string& outdir, bool layers);
img::Image preview(const Frame& f);

void bc1_encode(const std::uint8_t* pixels, std::uint8_t* out);
void bc4_encode(const std::uint8_t* values, std::uint8_t* out);
std::string layer_bytes(const Box& box, const std::vector<bool>& drawn, const std::string& blocks, bool with_box,
                        int flags, int byte2);
std::string write_bytes(const std::vector<Src>& frames);
void write_cmd(const std::string& output, const std::vector<std::string>& frames, const std::string& hotspot,
               bool shadows, const std::string& player_suffix, bool pad);
double roundtrip(const std::string& path);
}  // namespace sld

// ---- qv iwi
namespace iwi {
extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);
std::string encode_dxt(const img::Image& im, bool dxt5);
std::string encode_dxt1_block(const int rgb[16][3]);
std::string encode_dxt5_alpha_block(const int alpha[16]);
void decode_color_block(const std::string& data, std::size_t offset, bool four_colours, int out[16][4]);
void png_to_iwi(const std::string& src, const std::string& dst, const std::string& format, bool mips);
void iwi_to_png(const std::string& src, const std::string& dst);
}  // namespace iwi

// ---- qv vtf
namespace vtf {
struct Header {
  std::int32_t major = 0, minor = 0, header_size = 0, width = 0, height = 0, frames = 1, mips = 0, format = 0,
               lowres_format = 0, lowres_width = 0, lowres_height = 0, faces = 1, depth = 1, flags = 0;
};
extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);
Header header(const std::string& data);
long long size_of(int format, long long width, long long height);
img::Image decode(const std::string& data, int frame);
}  // namespace vtf

}  // namespace vevazizov::modder
