// The image library of qv: RGBA8 images, the built-in PNG codec (other
// formats through ffmpeg), pixel operations and TrueType text. Failures end
// the tool through die(): the library serves command-line runs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vevazizov::modder::img {

using Bytes = std::vector<std::uint8_t>;

// Straight-alpha RGBA, row-major from the top; no pixels when a side is below 1.
struct Image {
  std::int64_t w = 0;
  std::int64_t h = 0;
  Bytes px;
  Image() = default;
  Image(std::int64_t w, std::int64_t h, std::array<std::uint8_t, 4> rgba = {0, 0, 0, 0});
};

struct Gray {
  std::int64_t w = 0;
  std::int64_t h = 0;
  Bytes px;
};

extern const std::uint8_t PNG_SIG[8];
// Largest pixel count of any image the library decodes or makes (1 GiB RGBA).
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

Bytes png_chunk(const std::string& type, const Bytes& data);
Bytes encode_png_raw(std::int64_t w, std::int64_t h, int colour_type, const Bytes& pixels);
Bytes filter_rows(const std::vector<Bytes>& rows, std::uint64_t bpp);
Image decode_png(const Bytes& data, const std::string& name);
void unfilter(Bytes& row, const Bytes& prev, std::uint32_t filter_type, std::uint64_t bpp, const std::string& name);
Image load(const std::string& path);
void save_bytes_as(const std::string& path, const Bytes& png);
void save_rgb(const Image& im, const std::string& path);
void save_gray(const Gray& g, const std::string& path);
// Saves an RGBA image as PNG (or through ffmpeg by extension).
void save(const Image& im, const std::string& path);

// ---- operations

enum Filter { NEAREST = 0, BOX = 1, LANCZOS = 2 };
using Affine = std::array<double, 6>;

struct Coeffs {
  std::vector<int> xmin;
  std::vector<int> count;
  std::vector<int> weights;
  int ksize = 0;
};

Image flip(const Image& im);
Image mirror(const Image& im);
Image transpose_rot(const Image& im, int op);
Image rotate(const Image& im, double degrees, bool expand);
Image affine_nearest(const Image& im, std::int64_t out_w, std::int64_t out_h, const Affine& m);
Image resize(const Image& im, std::int64_t w, std::int64_t h, Filter f);
double f_box(double x);
double f_lanczos(double x);
Coeffs precompute(std::int64_t in, std::int64_t out, double support, double (*kernel)(double));
Image resample_pass(const Image& im, std::int64_t out_w, std::int64_t out_h, bool horizontal, double support,
                    double (*kernel)(double));
std::optional<std::vector<std::pair<std::int64_t, std::uint32_t>>> getcolors(const Image& im);
std::string tup(const std::vector<std::int64_t>& v);
void quantize_mediancut(Image& im, int n);
Image gaussian_blur(const Image& im, double sigma, int passes);
void box_line(const std::uint8_t* src, std::uint8_t* dst, std::int64_t length, std::uint64_t stride, double radius);
void alpha_composite_at(Image& target, const Image& source, std::int64_t x, std::int64_t y);

// ---- TrueType text

struct Font {
  struct Pt {
    double x, y;
    bool on;
  };
  using Contours = std::vector<std::vector<Pt>>;
  std::string data;
  int units_per_em = 1000;
  int ascender = 0;
  int num_hmetrics = 0;
  int num_glyphs = 0;
  int loca_format = 0;
  std::uint64_t glyf = 0, loca = 0, hmtx = 0, cmap = 0;
  int cmap_format = 0;

  bool load(const std::string& path);
  std::uint64_t table(const char* tag) const;
  int s16(std::uint64_t pos) const;
  std::uint32_t u16(std::uint64_t pos) const;
  std::uint32_t u32(std::uint64_t pos) const;
  std::uint32_t glyph(std::uint32_t cp) const;
  std::pair<std::uint64_t, std::uint64_t> span(std::uint32_t glyph) const;
  // budget: points and components still allowed for this glyph, so a
  // damaged or hostile font cannot fan out without end.
  void outline(std::uint32_t glyph, Contours& out, const std::array<double, 6>& m, int depth,
               std::int64_t* budget = nullptr) const;
  int advance(std::uint32_t glyph) const;
};

struct SizedFont {
  std::shared_ptr<Font> font;
  int size = 0;
  double scale = 0;
  std::int64_t ascent = 0;
};

struct Raster {
  std::int64_t w = 0, h = 0;
  std::vector<float> acc;
  Raster(std::int64_t w, std::int64_t h);
  void line(double x0, double y0, double x1, double y1);
  Bytes coverage() const;
};

std::map<std::string, std::shared_ptr<Font>>& font_cache();
SizedFont truetype(const std::string& path, int size);
std::vector<std::uint32_t> codepoints(const std::string& text);
void fill_contours(Raster& r, const Font::Contours& contours);
void draw_text(Image& im, double x, double y, const std::string& text, const SizedFont& f,
               std::array<int, 4> colour, bool keep_alpha);
double textlength(const SizedFont& f, const std::string& text);
std::array<std::int64_t, 4> getbbox(const SizedFont& f, const std::string& text);

}  // namespace vevazizov::modder::img
