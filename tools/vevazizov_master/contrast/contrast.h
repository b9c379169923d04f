// razeru-vidor/contrast: WCAG 2 contrast of a page's colour pairs, given as
// CSS colours or as custom properties of a style sheet (with its dark-theme
// overrides), with a same-hue foreground suggested for a failing pair. The
// colour core (parsing, OKLCH, compositing, luminance, the suggestion search)
// is usable on its own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/errors.h"

namespace vove {
struct Val;
struct Dict;
}  // namespace vove

namespace vevazizov::master_contrast {

// Red, green, blue and alpha in 0..1, gamma-encoded sRGB, not premultiplied.
using Rgba = std::array<double, 4>;
using Rgb = std::array<double, 3>;

struct ColorError : vove::PyErr {
  explicit ColorError(const std::string& message) : vove::PyErr("ColorError", message) {}
};

struct Channels {
  std::vector<std::string> parts;
  std::optional<double> alpha;
};

struct Suggestion {
  std::string color;  // #rrggbb
  double ratio = 0;   // not rounded
};

Rgba parse_color(const std::string& input);
Channels split_args(const std::string& text);
double num(const std::string& text, double scale);
double hue_of(const std::string& text);
Rgb oklch_to_srgb(double L, double C, double H);
std::string to_hex(const Rgb& rgb);
Rgb composite_over(const Rgba& top, const Rgb& below);
double relative_luminance(const Rgb& rgb);
double contrast_ratio(double y1, double y2);
// The ratio of a foreground on a background: the background lies on white,
// the foreground on that.
double pair_ratio(const Rgba& fg, const Rgba& bg);
std::optional<Suggestion> suggest(const Rgba& fg, const Rgba& bg, double target);

// The page checker's pieces.
struct PairIn {
  std::string fg, fg_color, bg, bg_color;
};

vove::Dict read_vars(const std::string& css, bool dark);
std::vector<std::string> dark_blocks(const std::string& css);
std::string resolve_token(const std::string& token, const vove::Dict& props, int depth);
std::pair<std::string, std::string> split_pair(const std::string& text);
std::vector<vove::Val> check(const std::vector<PairIn>& pairs, const std::string& level);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::master_contrast
