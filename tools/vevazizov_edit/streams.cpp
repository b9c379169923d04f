// ffprobe stream objects as the kit's flat video and audio descriptions, and
// the exact frame rates behind them.
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_mk {

using vove::Val;

namespace {

// Turns one ffprobe stream object into a flat dictionary, keeping frame rates as exact reduced
// fractions until they are written out. video_info and audio_info fetch raw values through field;
// num_of and trunc_or replace unreadable input with a fallback, while int_of throws. Rates pass
// through text_of, parse_frac and usable, so a missing or zero rate becomes no value at all.
// cfr_rate works on the same raw stream object on its own and picks one constant rate for it.
Val field(const Val& s, const char* key) { return vove::get(s, key, Val()); }

// A double to an integer toward zero; values outside the 64-bit range, which
// ffprobe never gives, count as unreadable.
std::optional<int64_t> trunc64(double x) {
  // The bounds lie just inside the int64_t limit of about 9.223e18, since casting a double beyond
  // that limit is undefined behaviour.
  if (!std::isfinite(x) || x >= 9.2e18 || x <= -9.2e18) return std::nullopt;
  return int64_t(x);
}

int64_t trunc_or(const std::optional<double>& d, int64_t fallback) {
  if (!d) return fallback;
  auto t = trunc64(*d);
  return t ? *t : fallback;
}

std::string text_of(const Val& v) { return v.is_str() ? v.s : vove::pystr(v); }

// "0/0" is refused by parse_frac for its zero denominator and "0/1" by the test here, so callers
// need only check whether a value is present.
std::optional<Frac> usable(const Val& v) {
  auto f = parse_frac(text_of(v));
  if (f && f->num > 0) return f;
  return std::nullopt;
}

// a*b, false when it would leave the 64-bit range.
bool mul(int64_t a, int64_t b, int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Expects ASCII digits, as c - '0' is not checked. An empty string gives 0, which lets ".5" and
// "5." parse with the absent side as zero.
std::optional<int64_t> digits64(const std::string& d) {
  if (d.empty()) return int64_t(0);
  int64_t v = 0;
  for (char c : d) {
    if (!mul(v, 10, v) || __builtin_add_overflow(v, int64_t(c - '0'), &v)) return std::nullopt;
  }
  return v;
}

// 10^18 is the largest power that fits, so an exponent of 19 or more gives nullopt. The exponent
// must not be negative; parse_frac passes its absolute value.
std::optional<int64_t> pow10(int64_t e) {
  int64_t v = 1;
  for (int64_t k = 0; k < e; ++k)
    if (!mul(v, 10, v)) return std::nullopt;
  return v;
}

}  // namespace

// Keeps the sign in the numerator and the fraction in lowest terms: 6/-4 becomes -6/4, then -3/2.
// limit_denominator relies on the reduced form to stop.
Frac::Frac(int64_t n, int64_t d) : num(n), den(d) {
  if (den < 0) num = -num, den = -den;
  int64_t g = std::gcd(num < 0 ? -num : num, den);
  if (g > 1) num /= g, den /= g;
}

std::string Frac::str() const {
  if (den == 1) return std::to_string(num);
  return std::to_string(num) + "/" + std::to_string(den);
}

// Failed conversions and non-finite results both become nullopt, so callers can use value_or.
// Other exception types pass through.
std::optional<double> num_of(const Val& v) {
  try {
    double d = vove::to_float(v);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  } catch (const vove::PyErr&) {
    return std::nullopt;
  }
}

// The strict counterpart of num_of: bad input throws a Python-style error instead of falling back.
// Floats are cut toward zero, so -2.9 gives -2.
int64_t int_of(const Val& v) {
  switch (v.kind) {
    case Val::BOOL:
      return v.b ? 1 : 0;
    case Val::INT:
      return v.i;
    case Val::FLOAT: {
      auto t = trunc64(v.f);
      if (!t) throw vove::PyErr("OverflowError", "cannot convert float to integer");
      return *t;
    }
    case Val::STR: {
      auto p = vove::parse_int(v.s);
      if (!p) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(v.s));
      return *p;
    }
    default:
      throw vove::PyErr("TypeError",
                        std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                            vove::type_name(v) + "'");
  }
}

std::optional<Frac> parse_frac(const std::string& text) {
  // Takes either n/d or a decimal with an optional exponent, never a mix. The lookahead demands a
  // digit, or a dot followed by one, so "." and "" fail. "-1.5e1" runs as 15/10, then 150/10, and
  // returns -15.
  vove::re::Match m = vove::re::fullmatch(
      "\\s*([-+]?)(?=\\d|\\.\\d)(\\d*)(?:(?:/(\\d+))?|(?:\\.(\\d*))?(?:[eE]([-+]?\\d+))?)\\s*", text);
  if (!m.matched) return std::nullopt;
  // \d also matches other scripts' digits; the values are read as ASCII.
  const std::string sign = m.group(1);
  const std::string nd = vevazizov::master::ascii_digits(m.group(2));
  const std::string dd = vevazizov::master::ascii_digits(m.group(3));
  const std::string fd = vevazizov::master::ascii_digits(m.group(4));
  const std::string ex = m.group(5);
  // Fifteen digits always fit in 64 bits. The exponent's three characters include its sign, and
  // pow10 still refuses large ones such as 999.
  if (vove::cplen(nd) > 15 || vove::cplen(dd) > 15 || vove::cplen(fd) > 15 || vove::cplen(ex) > 3) return std::nullopt;
  auto n = digits64(nd);
  if (!n) return std::nullopt;
  int64_t num = *n, den = 1;
  // The group's start position tells whether it took part in the match, which its text cannot: in
  // "5." the fraction group matched but is empty.
  if (m.start(3) >= 0) {
    auto d = digits64(dd);
    if (!d || *d == 0) return std::nullopt;
    den = *d;
  } else {
    // "29.97" gives p = 100 and f = 97, so num = 29 * 100 + 97 = 2997 over 100. An overflow
    // rejects the whole text rather than rounding it.
    if (m.start(4) >= 0) {
      auto p = pow10(int64_t(fd.size()));
      auto f = digits64(fd);
      if (!p || !f || !mul(num, *p, num) || __builtin_add_overflow(num, *f, &num)) return std::nullopt;
      den = *p;
    }
    if (m.start(5) >= 0) {
      int64_t e = std::atoll(vevazizov::master::ascii_digits(ex.substr(ex[0] == '-' || ex[0] == '+' ? 1 : 0)).c_str());
      if (ex[0] == '-') e = -e;
      auto p = pow10(e < 0 ? -e : e);
      if (!p) return std::nullopt;
      if (e > 0 && !mul(num, *p, num)) return std::nullopt;
      // A negative exponent enlarges the denominator instead of dividing the numerator, which
      // keeps the value exact: "5e-1" becomes 5/10, then 1/2.
      if (e < 0 && !mul(den, *p, den)) return std::nullopt;
    }
  }
  if (sign == "-") num = -num;
  return Frac(num, den);
}

// Finds the closest fraction by continued fractions, with p1/q1 the latest convergent. max_den
// must be at least 1, or the loop stops with q1 still 0 and the division below fails.
Frac limit_denominator(const Frac& f, int64_t max_den) {
  if (f.den <= max_den) return f;
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0, n = f.num, d = f.den;
  for (;;) {
    int64_t a = n / d;
    int64_t q2 = q0 + a * q1;
    // For a reduced f the last convergent has q2 equal to f.den, which exceeds max_den, so this
    // break comes before d can reach 0.
    if (q2 > max_den) break;
    int64_t np1 = p0 + a * p1;
    p0 = p1, q0 = q1, p1 = np1, q1 = q2;
    int64_t nd = n - a * d;
    n = d, d = nd;
  }
  // k is the largest step that keeps the denominator within max_den. For 314159/100000 and a limit
  // of 10 the candidates are 25/8 and 22/7; 2 * 887 * 8 = 14192 is below 100000, so 22/7 is
  // returned.
  int64_t k = (max_den - q0) / q1;
  Frac b1(p0 + k * p1, q0 + k * q1), b2(p1, q1);
  // Compared in 128 bits: 2·d·(q0 + k·q1) may pass the 64-bit range.
  __int128 lhs = __int128(2) * d * (q0 + k * q1);
  return lhs <= __int128(f.den) ? b2 : b1;
}

Frac cfr_rate(const Val& video) {
  static const std::vector<Frac> RATES = {{24000, 1001}, {24, 1}, {25, 1},         {30000, 1001}, {30, 1},
                                          {48, 1},       {50, 1}, {60000, 1001}, {60, 1},       {120, 1}};
  auto base = usable(field(video, "r_frame_rate"));
  auto avg = usable(field(video, "avg_frame_rate"));
  Frac rate(30, 1);
  if (base) {
    rate = *base;
    // A base rate above 121, such as 90000/1, gives way to the average when there is one; 120 is
    // still accepted.
    if (avg && __int128(base->num) > __int128(121) * base->den) rate = *avg;
  } else if (avg) {
    rate = *avg;
  }
  size_t best = 0;
  double best_err = 0;
  for (size_t k = 0; k < RATES.size(); ++k) {
    const Frac& r = RATES[k];
    // The exact difference rate - r, as a fraction.
    __int128 dn = __int128(rate.num) * r.den - __int128(r.num) * rate.den;
    __int128 dd = __int128(rate.den) * r.den;
    if (dn < 0) dn = -dn;
    double err = (double(dn) / double(dd)) / r.value();
    // The strict comparison keeps the earlier entry on a tie. The error is relative to the
    // candidate, so 24000/1001 matches itself with 0 and beats 24.
    if (k == 0 || err < best_err) best = k, best_err = err;
  }
  // A rate within 2 percent snaps to the list. 29/1 is about 3.2 percent from 30000/1001, so it
  // stays 29.
  if (best_err <= 0.02) return RATES[best];
  return limit_denominator(rate, 1001);
}

Val video_info(const Val& stream, double container_start) {
  // The truthy test turns a missing, null or zero size into 0 before int_of could throw on it.
  const int64_t width = vove::truthy(field(stream, "width")) ? int_of(field(stream, "width")) : 0;
  const int64_t height = vove::truthy(field(stream, "height")) ? int_of(field(stream, "height")) : 0;
  int64_t rot = 0;
  Val sd = field(stream, "side_data_list");
  // If several entries carry a rotation, the last one wins.
  for (const Val& e : vevazizov::master::iterate(vove::truthy(sd) ? sd : Val::list())) {
    if (!e.is_dict() || !e.d->has("rotation")) continue;
    double r = num_of(*e.d->get("rotation")).value_or(0.0);
    r = std::nearbyint(r);  // ties to even, as round() does
    rot = trunc64(r).value_or(0);
  }
  // The rotate tag is consulted only when the side data gave no turn, which includes an explicit
  // 0.
  if (rot == 0) {
    Val tags = field(stream, "tags");
    if (!vove::truthy(tags)) tags = Val::dict();
    if (tags.is_dict() && tags.d->has("rotate")) rot = trunc_or(num_of(*tags.d->get("rotate")), 0);
  }
  rot %= 360;
  // The remainder keeps the sign of its operand, so -90 is lifted to 270 here and the quarter test
  // sees only 0 to 359.
  if (rot < 0) rot += 360;
  const bool quarter = rot == 90 || rot == 270;
  auto base = usable(field(stream, "r_frame_rate"));
  auto avg = usable(field(stream, "avg_frame_rate"));
  // The reported fps prefers the average rate, whereas cfr_rate starts from the base rate.
  auto chosen = avg ? avg : base;
  // Above 1 percent apart counts as variable: 29.5 against 30 does, 29.97 against 30 does not.
  const bool vfr = base && avg && std::fabs(avg->value() - base->value()) > 0.01 * base->value();
  Val pf = field(stream, "pix_fmt");
  const std::string pix = vove::truthy(pf) ? vove::pystr(pf) : "";
  int64_t depth = trunc_or(num_of(field(stream, "bits_per_raw_sample")), 0);
  if (depth == 0) depth = pix.find("12") != std::string::npos ? 12 : pix.find("10") != std::string::npos ? 10 : 8;
  Val ct = field(stream, "color_transfer");
  const bool hdr = ct.is_str() && (ct.s == "smpte2084" || ct.s == "arib-std-b67");
  const double start = num_of(field(stream, "start_time")).value_or(container_start);
  Val dur = Val();
  if (auto d = num_of(field(stream, "duration"))) dur = Val(*d);
  Val nbv = field(stream, "nb_frames");
  const std::string nbt = vove::truthy(nbv) ? vove::pystr(nbv) : "";
  Val nb = Val();
  // Only a pure digit string is parsed; text such as "N/A" leaves the frame count null.
  if (!nbt.empty() && vove::isdigit_str(nbt)) {
    if (auto p = vove::parse_int(vevazizov::master::ascii_digits(nbt))) nb = Val(*p);
  }
  Val out = Val::dict();
  vove::Dict& d = *out.d;
  d.set("index", field(stream, "index"));
  d.set("codec", field(stream, "codec_name"));
  d.set("profile", field(stream, "profile"));
  d.set("width", Val(width));
  d.set("height", Val(height));
  d.set("rotation", Val(rot));
  d.set("display_width", Val(quarter ? height : width));
  d.set("display_height", Val(quarter ? width : height));
  d.set("pix_fmt", Val(pix));
  d.set("bit_depth", Val(depth));
  d.set("fps", chosen ? Val(chosen->value()) : Val());
  d.set("r_frame_rate", base ? Val(base->str()) : Val());
  d.set("avg_frame_rate", avg ? Val(avg->str()) : Val());
  d.set("vfr", Val(bool(vfr)));
  d.set("color_primaries", field(stream, "color_primaries"));
  d.set("color_transfer", ct);
  d.set("color_space", field(stream, "color_space"));
  d.set("color_range", field(stream, "color_range"));
  d.set("hdr", Val(hdr));
  d.set("start", Val(start));
  // A stream that starts before the container gets 0.0, never a negative offset.
  d.set("offset", Val(start - container_start > 0 ? start - container_start : 0.0));
  d.set("duration", dur);
  d.set("nb_frames", nb);
  return out;
}

Val audio_info(const Val& stream, double container_start, int64_t order) {
  const double start = num_of(field(stream, "start_time")).value_or(container_start);
  Val out = Val::dict();
  vove::Dict& d = *out.d;
  d.set("index", field(stream, "index"));
  d.set("order", Val(order));
  d.set("codec", field(stream, "codec_name"));
  d.set("sample_rate", Val(trunc_or(num_of(field(stream, "sample_rate")), 0)));
  // An unreadable channel count throws through int_of, while an unreadable sample rate above
  // quietly becomes 0.
  d.set("channels", Val(vove::truthy(field(stream, "channels")) ? int_of(field(stream, "channels")) : int64_t(0)));
  d.set("channel_layout", field(stream, "channel_layout"));
  d.set("start", Val(start));
  d.set("offset", Val(start - container_start > 0 ? start - container_start : 0.0));
  Val dur = Val();
  if (auto x = num_of(field(stream, "duration"))) dur = Val(*x);
  d.set("duration", dur);
  const int64_t br = trunc_or(num_of(field(stream, "bit_rate")), 0);
  // Zero and unreadable bit rates are both stored as null, so a number here is a real reading.
  d.set("bit_rate", br ? Val(br) : Val());
  return out;
}

}  // namespace vevazizov::master_mk
