// CSS colour parsing and the contrast maths of the page checker: named, hex,
// rgb(a), hsl(a) and oklch colours; OKLCH to sRGB with chroma reduced into
// the gamut; WCAG luminance and ratio; the same-hue suggestion search.
#include <cmath>
#include <cstdio>
#include <string_view>

#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/contrast/contrast.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_contrast {

namespace {

struct Named {
  std::string_view name, hex;
};

// parse_color swaps a matching name for its hex text and lets the hex branch read it, so an entry
// must be '#' with lowercase digits in a length that branch accepts. The eight-digit transparent
// comes out as black with alpha 0.
constexpr Named NAMED[] = {
    {"black", "#000000"},  {"white", "#ffffff"},   {"gray", "#808080"},    {"grey", "#808080"},
    {"silver", "#c0c0c0"}, {"red", "#ff0000"},     {"maroon", "#800000"},  {"yellow", "#ffff00"},
    {"olive", "#808000"},  {"lime", "#00ff00"},    {"green", "#008000"},   {"aqua", "#00ffff"},
    {"cyan", "#00ffff"},   {"teal", "#008080"},    {"blue", "#0000ff"},    {"navy", "#000080"},
    {"fuchsia", "#ff00ff"}, {"magenta", "#ff00ff"}, {"purple", "#800080"}, {"orange", "#ffa500"},
    {"pink", "#ffc0cb"},   {"brown", "#a52a2a"},   {"gold", "#ffd700"},    {"indigo", "#4b0082"},
    {"transparent", "#00000000"},
};

constexpr double PI = 3.14159265358979323846;

// A NaN clamps to 0, so that nothing non-finite reaches an integer conversion.
double clamp01(double x) {
  if (!(x >= 0.0)) return 0.0;
  return x > 1.0 ? 1.0 : x;
}

// Python's float %: the remainder takes the divisor's sign.
double py_mod(double x, double m) {
  // fmod keeps the sign of x, so py_mod(-1/3, 1) starts as -0.333 and gains 1 to become 0.667.
  // hsl_channel needs this for hues that fall below zero.
  double r = std::fmod(x, m);
  if (r != 0.0 && ((r < 0) != (m < 0))) r += m;
  return r;
}

bool ends_with(const std::string& t, std::string_view suffix) {
  // The length test comes first because the unsigned subtraction would wrap round for a text
  // shorter than the suffix.
  return t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Non-finite numbers would turn every later step into NaN (and the hex
// conversion into undefined behaviour), so they are refused where read.
double finite(double x) {
  if (!std::isfinite(x)) throw vove::PyErr("ValueError", "not a finite number");
  return x;
}

// Gamma-encoded sRGB to linear light: a straight segment near black, a power curve above it. An
// encoded 0.5 is about 0.214 in linear light.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// Inverse of linear(). The first clamp removes the small excess that in_gamut tolerates, the later
// ones any rounding past the ends, so the result lies in 0..1.
double encode(double c) {
  c = clamp01(c);
  double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  if (v > 1.0) v = 1.0;
  if (!(v >= 0.0)) v = 0.0;
  return v;
}

// The cubes undo the cube roots taken in to_oklch. The result is deliberately left unclamped:
// in_gamut can detect a colour outside sRGB only by channels below 0 or above 1.
Rgb oklab_to_linear(double L, double a, double b) {
  const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

// H is in degrees. Sine and cosine repeat, so negative hues and hues past 360 need no reduction
// here.
Rgb oklch_linear(double L, double C, double H) {
  const double h = H * (PI / 180.0);
  return oklab_to_linear(L, C * std::cos(h), C * std::sin(h));
}

bool in_gamut(const Rgb& lin) {
  // The tolerance keeps matrix rounding at the edges, white for instance, from counting as out of
  // gamut. The negated test also makes a NaN channel fail.
  for (double c : lin)
    if (!(c >= -0.000001 && c <= 1.000001)) return false;
  return true;
}

struct Lch {
  double L, C, H;
};

// OKLCH of an opaque sRGB colour.
Lch to_oklch(const Rgb& rgb) {
  // The input is gamma-encoded, while the matrix expects linear light, so the channels are decoded
  // first.
  const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
  const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
  const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
  // atan2 covers -180 to 180 degrees, and negative angles move up a turn: -90 becomes 270. For a
  // grey, A and B are close to zero and the hue is rounding noise, which does no harm because the
  // chroma is close to zero too.
  double H = std::fmod(std::atan2(B, A) * (180.0 / PI), 360.0);
  if (H < 0) H += 360.0;
  return {L, std::hypot(A, B), H};
}

// One channel along the hue circle: it climbs from p to q in the first sixth, stays at q up to one
// half, falls back to p by two thirds and rests there.
double hsl_channel(double p, double q, double x) {
  x = py_mod(x, 1.0);
  if (x < 1.0 / 6) return p + (q - p) * 6 * x;
  if (x < 1.0 / 2) return q;
  if (x < 2.0 / 3) return p + (q - p) * (2.0 / 3 - x) * 6;
  return p;
}

// p and q are the lowest and highest channel values, and the three channels read the same curve a
// third of a turn apart. Hue 0 with s 1 and l 0.5 gives q 1 and p 0: red reads the plateau at 1/3,
// green and blue come out at about 0.
Rgb hsl_to_rgb(double hue, double s, double l) {
  if (s == 0) return {l, l, l};
  const double q = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  return {hsl_channel(p, q, hue + 1.0 / 3), hsl_channel(p, q, hue), hsl_channel(p, q, hue - 1.0 / 3)};
}

// A saturation or lightness without "%" is on the 0..100 scale.
double hsl_fraction(const std::string& text) {
  // "50%" and "50" both give 0.5, so a bare "0.5" is half a percent.
  const double v = num(text, 1.0);
  return ends_with(vove::strip(text), "%") ? v : v / 100;
}

Rgba parse_function(const std::string& input, const std::string& name, const std::string& args) {
  const Channels ch = split_args(args);
  if (ch.parts.size() != 3) throw ColorError("expected 3 channels in " + input);
  // A colour without an alpha is opaque.
  Rgba out{0, 0, 0, clamp01(ch.alpha.value_or(1.0))};
  if (name.rfind("rgb", 0) == 0) {
    // A percentage is first put on the 255 scale: 50% becomes 127.5 and then 0.5. Values out of
    // range are clamped, not refused.
    for (int i = 0; i < 3; ++i) out[i] = clamp01(num(ch.parts[i], 255) / 255);
  } else if (name.rfind("hsl", 0) == 0) {
    const double hue = std::fmod(hue_of(ch.parts[0]), 360.0);
    const double s = clamp01(hsl_fraction(ch.parts[1]));
    const double l = clamp01(hsl_fraction(ch.parts[2]));
    // fmod leaves a negative hue negative, so it is moved up a turn before the division: -90 gives
    // 270 / 360 = 0.75.
    const double frac = hue == 0 ? 0.0 : (hue < 0 ? hue + 360 : hue) / 360;
    const Rgb rgb = hsl_to_rgb(frac, s, l);
    for (int i = 0; i < 3; ++i) out[i] = clamp01(rgb[i]);
  } else {
    // For percentages, 100% is a lightness of 1 and a chroma of 0.4. oklch_to_srgb returns
    // channels already encoded and within 0..1, so this branch needs no clamp of its own.
    const double L = num(ch.parts[0], 1.0), C = num(ch.parts[1], 0.4);
    const double H = ch.parts[2] == "none" ? 0.0 : hue_of(ch.parts[2]);
    const Rgb rgb = oklch_to_srgb(L, C, H);
    for (int i = 0; i < 3; ++i) out[i] = rgb[i];
  }
  return out;
}

}  // namespace

// scale is what 100% stands for and has no effect on a plain number: with scale 255, "50%" is
// 127.5 and "50" stays 50.
double num(const std::string& text, double scale) {
  const std::string t = vove::strip(text);
  if (ends_with(t, "%")) return finite(master::py_float(t.substr(0, t.size() - 1)) / 100 * scale);
  return finite(master::py_float(t));
}

// Gives degrees: "0.5turn" is 180 and "100grad" is 90. The result may be negative or above 360,
// and callers have to cope with that. "grad" is tested before "rad" because it also ends in "rad";
// the other way round, "100grad" would leave "100g" to be read as a number.
double hue_of(const std::string& text) {
  const std::string t = vove::lower(vove::strip(text));
  const size_t n = vove::cplen(t);
  auto before = [&](size_t k) { return master::py_float(t.substr(0, t.size() - k)); };
  double h;
  if (n > 2 && ends_with(t, "deg"))
    h = before(3);
  else if (n > 3 && ends_with(t, "turn"))
    h = before(4) * 360;
  else if (n > 3 && ends_with(t, "grad"))
    h = before(4) * 0.9;
  else if (n > 2 && ends_with(t, "rad"))
    h = before(3) * 180 / PI;
  else
    h = master::py_float(t);
  return finite(h);
}

// Takes the alpha from behind a slash or, without one, from a fourth part: "255 0 0 / 50%" and
// "255, 0, 0, 0.5" both give three parts and alpha 0.5. The number of parts is left to the caller,
// so four parts plus a slash stay four and parse_function refuses them.
Channels split_args(const std::string& text) {
  Channels ch;
  std::string kept = text;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    ch.alpha = num(text.substr(slash + 1), 1.0);
    kept = text.substr(0, slash);
  }
  for (const std::string& piece : vove::re::compile("[\\s,]+").split(vove::strip(kept)))
    if (!piece.empty()) ch.parts.push_back(piece);
  if (!ch.alpha && ch.parts.size() == 4) {
    ch.alpha = num(ch.parts[3], 1.0);
    ch.parts.pop_back();
  }
  return ch;
}

Rgba parse_color(const std::string& input) {
  std::string t = vove::lower(vove::strip(input));
  for (const Named& n : NAMED)
    if (t == n.name) {
      t = std::string(n.hex);
      break;
    }
  if (!t.empty() && t[0] == '#') {
    std::vector<std::string> h = vove::cps(t.substr(1));
    if (h.size() == 3 || h.size() == 4) {
      std::vector<std::string> doubled;
      // Short forms repeat each digit: "f80" becomes "ff8800", and a fourth digit becomes the
      // alpha pair.
      for (const std::string& c : h) doubled.insert(doubled.end(), {c, c});
      h = doubled;
    }
    const std::string digits = vove::join(h, "");
    // h counts characters while digits is indexed by bytes. The pattern admits ASCII only, so the
    // two agree below and stoi meets nothing but hex digits.
    if ((h.size() != 6 && h.size() != 8) || !vove::re::fullmatch("[0-9a-f]+", digits).matched)
      throw ColorError("bad hex color: " + input);
    Rgba out{0, 0, 0, 1.0};
    for (size_t i = 0; i < h.size() / 2; ++i) out[i] = double(std::stoi(digits.substr(2 * i, 2), nullptr, 16)) / 255;
    return out;
  }
  const vove::re::Match m = vove::re::fullmatch("(rgba?|hsla?|oklch)\\((.*)\\)", t);
  if (!m.matched) throw ColorError("unsupported color: " + input);
  try {
    return parse_function(input, m.group(1), m.group(2));
  } catch (const ColorError&) {
    throw;
  } catch (const vove::PyErr& e) {
    // An unreadable number becomes a ColorError, the one type that main reports as a bad colour.
    // Errors of other types pass through unchanged.
    if (e.type != "ValueError" && e.type != "IndexError") throw;
    throw ColorError("could not read color " + vove::str_repr(input) + " (" + e.what() + ")");
  }
}

Rgb oklch_to_srgb(double L, double C, double H) {
  L = L < 0 ? 0.0 : (L > 1 ? 1.0 : L);
  if (C < 0) C = 0;
  Rgb lin = oklch_linear(L, C, H);
  if (!in_gamut(lin)) {
    // Halves the chroma range with lightness and hue fixed. low stays in gamut, since chroma 0 is
    // a grey, and high stays outside, so taking low at the end gives a displayable colour within C
    // / 2^24 of the limit.
    double low = 0, high = C;
    for (int i = 0; i < 24; ++i) {
      const double mid = (low + high) / 2;
      if (in_gamut(oklch_linear(L, mid, H)))
        low = mid;
      else
        high = mid;
    }
    lin = oklch_linear(L, low, H);
  }
  return {encode(lin[0]), encode(lin[1]), encode(lin[2])};
}

std::string to_hex(const Rgb& rgb) {
  char buf[8];
  int v[3];
  // The clamp keeps each channel to two hex digits, so the text and its terminator fit the eight
  // bytes. 0.5 gives 127.5, which rounds to 128, or "80".
  for (int i = 0; i < 3; ++i) v[i] = int(std::nearbyint(clamp01(rgb[i]) * 255));
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", v[0], v[1], v[2]);
  return buf;
}

// Blends the gamma-encoded values, not linear light, over an opaque layer: black at alpha 0.5 on
// white gives 0.5 in each channel.
Rgb composite_over(const Rgba& top, const Rgb& below) {
  Rgb out;
  for (int i = 0; i < 3; ++i) out[i] = top[i] * top[3] + below[i] * (1 - top[3]);
  return out;
}

double relative_luminance(const Rgb& rgb) {
  return (0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1])) + 0.0722 * linear(rgb[2]);
}

// The arguments may come in either order. Black and white give 1.05 / 0.05 = 21, and equal
// luminances give 1.
double contrast_ratio(double y1, double y2) {
  return (std::max(y1, y2) + 0.05) / (std::min(y1, y2) + 0.05);
}

double pair_ratio(const Rgba& fg, const Rgba& bg) {
  const Rgb bgc = composite_over(bg, {1, 1, 1});
  const Rgb fgc = composite_over(fg, bgc);
  return contrast_ratio(relative_luminance(fgc), relative_luminance(bgc));
}

// Varies only the lightness of the composited foreground; hue is kept, and chroma drops only where
// the gamut demands it. Empty if neither direction yields a colour that meets the target.
std::optional<Suggestion> suggest(const Rgba& fg, const Rgba& bg, double target) {
  const Rgb bgc = composite_over(bg, {1, 1, 1});
  const Rgb fgc = composite_over(fg, bgc);
  const double bgY = relative_luminance(bgc);
  const Lch f = to_oklch(fgc);
  auto ratio_of = [&](const Rgb& c) { return contrast_ratio(relative_luminance(c), bgY); };
  const int order[2][2] = {{-1, +1}, {+1, -1}};
  // On a dark background a lighter colour is tried first, on a light one a darker colour.
  const int* dirs = to_oklch(bgc).L < 0.5 ? order[1] : order[0];
  for (int k = 0; k < 2; ++k) {
    const int d = dirs[k];
    const double end = d > 0 ? 1.0 : 0.0;
    // If even the extreme lightness falls short, the direction is given up. Passing this test is
    // also what makes high a valid start for the bisection.
    if (ratio_of(oklch_to_srgb(end, f.C, f.H)) < target) continue;
    // The names tell roles, not sizes: low is the foreground's own lightness, high the end that
    // meets the target, so high is the smaller number when darkening. The halving closes in on a
    // lightness where the target is just reached.
    double low = f.L, high = end;
    for (int i = 0; i < 30; ++i) {
      const double mid = (low + high) / 2;
      if (ratio_of(oklch_to_srgb(mid, f.C, f.H)) >= target)
        high = mid;
      else
        low = mid;
    }
    Rgb cand = oklch_to_srgb(high, f.C, f.H);
    // Rounding to eight bits can drop the ratio just below the target, so it is measured again on
    // the hex text itself. A miss moves the lightness another 0.005 towards the end; after eight
    // misses the other direction gets its turn.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string hex = to_hex(cand);
      const double r = ratio_of(composite_over(parse_color(hex), bgc));
      if (r >= target) return Suggestion{hex, r};
      high += d * 0.005;
      cand = oklch_to_srgb(clamp01(high), f.C, f.H);
    }
  }
  return std::nullopt;
}

}  // namespace vevazizov::master_contrast
