// The pitch deck builder's dollar texts, month labels and figure tracing,
// shared with the plan tool: a figure in the plan's prose must be one that the
// seed files hold, allowing for the rounding it was written with.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/deck/deck.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_deck {

namespace {

// Writes decimals as dollar texts, reads figures back out of values and prose, and tells whether a
// written figure is a rounding of a known one. walk_known gathers the numbers of a nested value
// through D and tokens; matches, or KnownIndex with its sorted copy, then compares a token with
// them. KnownIndex also keeps a pointer to the vector it was built from, so that vector must
// outlive it and stay unchanged. Powers of ten come from unit_exp(e), which is 10^e and serves
// both as a factor and as a rounding step.
vove::Decimal unit_exp(long long e) { return vove::Decimal(vove::BigInt(1LL), e); }

[[noreturn]] void invalid() {
  throw vove::DecimalError("decimal.InvalidOperation", "[<class 'decimal.InvalidOperation'>]");
}

}  // namespace

std::string trim(const vove::Decimal& d) {
  std::string s = d.format("f");
  // Zeros are cut only behind a decimal point: 1.50 becomes 1.5 and 2.00 becomes 2, while 100 has
  // no point and must keep its zeros.
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string money(const vove::Decimal& d, long places) {
  // Negative places let the value decide: 12 is written $12 and 12.5 is written $12.50.
  if (places < 0) places = (!d.is_nan() && d.is_integral()) ? 0 : 2;
  vove::Decimal q = d.quantize(unit_exp(-places), vove::Rounding::HALF_UP);
  // The sign is tested after rounding, so -0.004 at two places has become zero and gets no minus.
  bool neg = vove::cmp(q, vove::Decimal(0LL)) < 0;
  return std::string(neg ? "-" : "") + "$" + q.abs().format(",f");
}

std::string short_money(const vove::Decimal& d) {
  std::string sign = vove::cmp(d, vove::Decimal(0LL)) < 0 ? "-" : "";
  vove::Decimal a = d.abs();
  struct Unit {
    long long exp;
    const char* suffix;
    long long places_small;  // below 100 of the unit
    long long places_big;
    long long small_below;   // the unit amount under which places_small applies
  };
  // Small amounts of a unit get more decimals: 12,340 is 12.34 of K, under 100, so one place gives
  // $12.3K, while 250,400 gives $250K. In M the limit is 10: 1,234,000 gives $1.23M and 12,340,000
  // gives $12.3M. A small_below of 0 turns the distinction off.
  static const Unit units[] = {{0, "", 0, 0, 0}, {3, "K", 1, 0, 100}, {6, "M", 2, 1, 10}, {9, "B", 1, 1, 0}};
  int u = 0;
  if (vove::cmp(a, vove::Decimal(1000000000LL)) >= 0)
    u = 3;
  else if (vove::cmp(a, vove::Decimal(1000000LL)) >= 0)
    u = 2;
  else if (vove::cmp(a, vove::Decimal(1000LL)) >= 0)
    u = 1;
  // The unit is settled after rounding, so that 999,999.5 reads $1M and not
  // $1000K in a plan an investor reads.
  for (;;) {
    const Unit& un = units[u];
    vove::Decimal v = a * unit_exp(-un.exp);
    long long places = un.places_big;
    if (un.small_below && vove::cmp(v, vove::Decimal(un.small_below)) < 0) places = un.places_small;
    vove::Decimal q = v.quantize(unit_exp(-places), vove::Rounding::HALF_UP);
    // Rounding can push an amount up to 1000 of its unit: 999.5 rounds to 1000, so the loop
    // repeats in K, where 0.9995 rounds to 1.0 and prints $1K. B is the last unit and has to stop
    // here, so larger amounts stay in it, as in $1500B.
    if (u < 3 && vove::cmp(q, vove::Decimal(1000LL)) >= 0) {
      ++u;
      continue;
    }
    return sign + "$" + trim(q) + un.suffix;
  }
}

std::string month_name(const vove::Val& value) {
  static const char* const MON[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string text = vove::truthy(value) ? vove::pystr(value) : "";
  const vove::re::Regex& rx = vove::re::compile("^(\\d{4})-(\\d{2})$");
  vove::re::Match m = rx.search(vove::to_u32(text));
  // Text of another shape is handed back unchanged, and a null or empty value gives an empty
  // string; "2025-03" goes on and becomes "Mar 2025".
  if (!m.matched) return text;
  long long month = std::stoll(vevazizov::seed::ascii_digits(m.group(2)));
  long long idx = month - 1;
  // A negative index counts from the end, as in a Python list, so month 00 lands on Dec; months 13
  // and up throw below.
  if (idx < 0) idx += 12;
  if (idx < 0 || idx >= 12) throw vove::PyErr("IndexError", "list index out of range");
  return std::string(MON[idx]) + " " + m.group(1);
}

vove::Val str_list(const std::vector<std::string>& texts) { return vove::strlist(texts); }

vove::Decimal D(const vove::Val& value) {
  // Going through the shortest float text makes 0.1 the decimal 0.1 and not its long binary
  // expansion.
  if (value.kind == vove::Val::FLOAT) return vove::Decimal::parse(vove::float_repr(value.f));
  if (value.kind == vove::Val::INT) return vevazizov::seed::dec_of(value);
  // This builds the error without throwing it, so each caller writes the throw itself and the
  // control flow stays visible.
  auto refuse = [&]() { return DeckError("not a number: " + vove::repr(value), 2); };
  // Booleans are refused here so that true is not taken for a figure.
  if (value.kind == vove::Val::NONE || value.kind == vove::Val::BOOL) throw refuse();
  std::string s = vove::strip(vove::pystr(value));
  // Dollar signs are removed at the front only, after the white space is gone: "$1,200" goes on as
  // "1,200" and ends as 1200.
  size_t dollars = 0;
  while (dollars < s.size() && s[dollars] == '$') ++dollars;
  s = s.substr(dollars);
  // A comma separates groups of three digits and nothing else: "1,5" with a
  // decimal comma is refused instead of being read as fifteen.
  if (s.find(',') != std::string::npos &&
      !vove::re::compile("^[+-]?\\d{1,3}(?:,\\d{3})+(?:\\.\\d*)?$").match_at(vove::to_u32(s)).matched)
    throw refuse();
  s = vevazizov::seed::ascii_digits(vove::replace_all(s, ",", ""));
  // A parse failure becomes the same DeckError as the other refusals, so callers have one error to
  // handle for a bad number.
  try {
    return vove::Decimal::parse(s);
  } catch (const vove::DecimalError&) {
    throw refuse();
  }
}

std::vector<Tok> tokens(const std::string& text) {
  // The groups are the dollar sign, whole digits, decimals, scale word and a percent or x suffix.
  // The lookarounds keep digits inside words out, so "Q3" gives no token. A lower-case m is not a
  // scale: "12m" gives nothing, as the digits must not run into a letter.
  static const std::string PATTERN =
      "(?<![\\w.])(\\$)?(\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.(\\d+))?(?:\\s?(thousand|million|billion|bn|[KkMB])(?![A-"
      "Za-z]))?(\\s?%|x(?![A-Za-z]))?(?![\\w])";
  const vove::re::Regex& rx = vove::re::compile(PATTERN);
  std::vector<Tok> out;
  for (const vove::re::Match& m : rx.finditer(text)) {
    Tok t;
    std::string ints = vevazizov::seed::ascii_digits(vove::replace_all(m.group(2), ",", ""));
    std::string frac = m.start(3) >= 0 ? vevazizov::seed::ascii_digits(m.group(3)) : "";
    // The value stays as written and the scale is kept apart: "$1.25M" gives value 1.25, decimals
    // 2 and scale 6. matches needs both to round a known figure the way the text did.
    t.value = vove::Decimal::parse(frac.empty() ? ints : ints + "." + frac);
    t.decimals = static_cast<long long>(vove::cplen(frac));
    t.scale = 0;
    if (m.start(4) >= 0 && !m.group(4).empty()) {
      std::string w = vove::lower(m.group(4));
      if (w == "k" || w == "thousand")
        t.scale = 3;
      else if (w == "m" || w == "million")
        t.scale = 6;
      else if (w == "b" || w == "bn" || w == "billion")
        t.scale = 9;
    }
    std::string suffix = m.start(5) >= 0 ? m.group(5) : "";
    // The suffix outranks the dollar sign, so "$3x" is a mult and not money.
    if (suffix.find('%') != std::string::npos)
      t.kind = "pct";
    else if (!suffix.empty())
      t.kind = "mult";
    else if (m.start(1) >= 0 && !m.group(1).empty())
      t.kind = "money";
    else
      t.kind = "plain";
    t.text = vove::strip(m.group(0));
    out.push_back(std::move(t));
  }
  return out;
}

bool worth_checking(const Tok& tok) {
  // Anything with a unit, a scale or decimals is worth checking whatever its size: "5" is passed
  // over below, but "$5" and "5%" are not.
  if (tok.kind != "plain" || tok.scale != 0 || tok.decimals != 0) return true;
  if (vove::cmp(tok.value, vove::Decimal(10LL)) <= 0) return false;
  // Bare whole numbers that read like years are left out; a group comma marks an amount, so 2024
  // is skipped and 2,024 is checked.
  if (vove::cmp(tok.value, vove::Decimal(1900LL)) >= 0 && vove::cmp(tok.value, vove::Decimal(2100LL)) <= 0 &&
      tok.text.find(',') == std::string::npos)
    return false;
  return true;
}

bool matches(const Tok& tok, const std::vector<vove::Decimal>& known) {
  // Counts significant digits by dropping the point and the leading zeros: 0.05 becomes 005 and
  // counts 1, 50 counts 2, and zero counts 0.
  std::string digits = tok.value.format("f");
  digits = vove::replace_all(digits, ".", "");
  size_t lead = digits.find_first_not_of('0');
  size_t count = lead == std::string::npos ? 0 : digits.size() - lead;
  if (tok.value.is_nan()) return false;
  vove::Decimal down = unit_exp(-tok.scale);
  vove::Decimal quantum = unit_exp(-tok.decimals);
  for (const vove::Decimal& k : known) {
    // A percentage may be held as a fraction or as a percent number, so "25%" has to match both
    // 0.25 and 25. Signs are dropped because a token carries none.
    vove::Decimal cands[2] = {k.abs(), k.abs() * vove::Decimal(100LL)};
    int n = tok.kind == "pct" ? 2 : 1;
    for (int i = 0; i < n; ++i) {
      vove::Decimal s = cands[i] * down;
      if (s.is_nan()) continue;
      // One digit is too coarse to accept as a rounding: "$1M" needs exactly 1,000,000, while
      // "$1.2M" also accepts 1,249,999, which rounds to 1.2.
      if (count <= 1) {
        if (vove::cmp(s, tok.value) == 0) return true;
        continue;
      }
      // Infinity cannot be rounded to a quantum, so it raises here; in the single-digit branch
      // above it merely compares unequal.
      if (s.is_infinite()) invalid();
      vove::Decimal q = s.quantize(quantum, vove::Rounding::HALF_UP);
      if (vove::cmp(q, tok.value) == 0) return true;
    }
  }
  return false;
}

KnownIndex::KnownIndex(const std::vector<vove::Decimal>& figures) : known(&figures) {
  for (const vove::Decimal& k : figures) {
    // NaN matches no token in the plain scan either, and it has no place in a sorted order.
    if (k.is_nan()) continue;
    // One infinite figure sends each later query to the plain scan, which raises for it where
    // rounding is needed.
    if (k.is_infinite()) {
      exact_only = true;
      continue;
    }
    vove::Decimal a = k.abs();
    if (!a.is_zero()) {
      // The number of digits before the point: coefficient 12345 with exponent -2 is 123.45, so 5
      // - 2 = 3.
      long long digits = static_cast<long long>(a.coeff.digits().size()) + a.exp;
      if (digits > max_digits) max_digits = digits;
    }
    sorted.push_back(a);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const vove::Decimal& x, const vove::Decimal& y) { return vove::cmp(x, y) < 0; });
}

bool KnownIndex::matches(const Tok& tok) const {
  // Rounding a figure at the token's decimals stays inside the 28 digits
  // only for figures of moderate size; beyond that the plain scan decides,
  // raising where it must.
  if (exact_only || tok.value.is_nan() || max_digits + 2 + tok.decimals + 2 >= vove::Decimal::PREC)
    return seed_deck::matches(tok, *known);
  std::string digits = vove::replace_all(tok.value.format("f"), ".", "");
  size_t lead = digits.find_first_not_of('0');
  size_t count = lead == std::string::npos ? 0 : digits.size() - lead;
  // The first entry not below lo is the smallest candidate, so if it is past hi, the later ones
  // are too and one comparison settles it.
  auto in_range = [&](const vove::Decimal& lo, const vove::Decimal& hi, bool hi_open) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), lo,
                               [](const vove::Decimal& x, const vove::Decimal& y) { return vove::cmp(x, y) < 0; });
    if (it == sorted.end()) return false;
    int c = vove::cmp(*it, hi);
    return hi_open ? c < 0 : c <= 0;
  };
  // A figure k matches when |k| x 10^-scale (or 100 |k| x 10^-scale for a
  // percentage) equals the value, or, for two or more digits, rounds half up
  // to it: lies in [value - h, value + h) with h half a unit of the last place.
  const int passes = tok.kind == "pct" ? 2 : 1;
  for (int p = 0; p < passes; ++p) {
    // The second pass moves the bounds down by 100 instead of multiplying the figures: "25%" looks
    // in 24.5 to 25.5, then in 0.245 to 0.255.
    long long shift = tok.scale - (p == 1 ? 2 : 0);
    if (count <= 1) {
      vove::Decimal target = tok.value * unit_exp(shift);
      if (in_range(target, target, false)) return true;
    } else {
      // Half a unit of the last written place: "$1.2M" has one decimal, so h is 0.05 and the
      // bounds are 1,150,000 included and 1,250,000 excluded.
      vove::Decimal h(vove::BigInt(5LL), -tok.decimals - 1);
      vove::Decimal lo = (tok.value - h) * unit_exp(shift), hi = (tok.value + h) * unit_exp(shift);
      if (in_range(lo, hi, true)) return true;
    }
  }
  return false;
}

// Appends to known without clearing it, so several values can be gathered into one vector.
// Duplicates stay in.
void walk_known(const vove::Val& value, std::vector<vove::Decimal>& known) {
  switch (value.kind) {
    case vove::Val::INT:
    case vove::Val::FLOAT:
      known.push_back(D(value));
      break;
    case vove::Val::STR: {
      // A date is skipped whole, otherwise its year, month and day would count as known figures
      // and support unrelated numbers in the prose.
      const vove::re::Regex& date = vove::re::compile("^\\d{4}-\\d{2}(-\\d{2})?([T ].*)?$");
      if (date.search(vove::to_u32(value.s)).matched) break;
      // The scale is applied here, so "$1.5M" adds 1500000. A percentage adds its written number,
      // 25 for "25%", which the first candidate in matches covers.
      for (const Tok& t : tokens(value.s)) known.push_back(t.value * unit_exp(t.scale));
      break;
    }
    case vove::Val::LIST:
      for (const vove::Val& item : *value.l) walk_known(item, known);
      break;
    case vove::Val::DICT:
      // Keys are read as text too, so a figure that appears just in a key is known as well.
      for (const auto& kv : value.d->items) {
        walk_known(vove::Val(kv.first), known);
        walk_known(kv.second, known);
      }
      break;
    // Nulls and booleans are passed over here, since D would throw on them.
    default:
      break;
  }
}

}  // namespace vevazizov::seed_deck
