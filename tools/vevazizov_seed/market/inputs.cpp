// The market sizer's numbers: the number and share grammars, sources and
// the input record, and the texts of amounts, counts and shares.
#include <cstdio>
#include <string_view>

#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/market/market.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_market {

namespace {

// Compared with text that is already in lower case, squashed and cut of outer spaces and dots, so
// entries have to be written that way to match. The empty entry catches a missing source, and the
// bare word "assumption" is caught before its reason is looked for.
constexpr std::string_view VAGUE[] = {"",         "?",       "tbd",    "todo",     "n/a",
                                      "na",       "none",    "source", "google",   "internet",
                                      "the internet", "web", "online", "chatgpt",  "ai",
                                      "claude",   "zolva",   "zolva ai", "common knowledge", "estimate",
                                      "guess",    "assumption", "me"};

// One times ten to the power e, used as the step for quantize: exp10(0) is 1, which means whole
// numbers.
vove::Decimal exp10(int64_t e) { return vove::Decimal(vove::BigInt(1LL), e); }

std::string prefix_of(const std::string& cur) { return cur == "USD" ? "$" : cur + " "; }

}  // namespace

// Spaces and dollar signs are dropped first, so "$ 1.5 M" becomes "1.5m" and gives 1,500,000. The
// result is above 0, which callers rely on when they multiply without checking again.
vove::Decimal num(const std::string& text, const std::string& what) {
  auto not_number = [&]() {
    return MarketError(what + " is not a number like 71M, 400K or 2400: " + vove::repr(vove::Val(text)), 2);
  };
  std::string t = vove::lower(vove::strip(text));
  std::string kept;
  for (char c : t)
    if (c != ' ' && c != '$') kept += c;
  // A comma only separates thousands: "1,5m" is refused, never read as 15m.
  const vove::re::Match lead = vove::re::compile("([\\d,]*)").match_at(vove::to_u32(kept));
  const std::string digits = lead.group(1);
  // The first group has one to three digits and the later ones exactly three: "1,250k" passes and
  // becomes 1,250,000, while "12,50" is refused.
  if (digits.find(',') != std::string::npos && !vove::re::fullmatch("\\d{1,3}(,\\d{3})+", digits).matched)
    throw not_number();
  kept = vove::replace_all(kept, ",", "");
  const vove::re::Match m =
      vove::re::compile("^(\\d+(?:\\.\\d+)?)(k|m|mm|b|bn)?$").match_at(vove::to_u32(kept), 0, false, true);
  if (!m.matched) throw not_number();
  const std::string suffix = m.group(2);
  long long mult = 1;
  if (suffix == "k") mult = 1000;
  if (suffix == "m" || suffix == "mm") mult = 1000000;
  if (suffix == "b" || suffix == "bn") mult = 1000000000;
  // Decimal arithmetic keeps 1.1M at exactly 1,100,000, where a double could carry a binary
  // remainder into the product.
  const vove::Decimal d = vove::Decimal::parse(seed::ascii_digits(m.group(1))) * vove::Decimal(mult);
  // The pattern has no minus sign, so this is what catches "0" and "0.0".
  if (!(vove::cmp(d, vove::Decimal(0LL)) > 0)) throw MarketError(what + " must be above 0", 2);
  return d;
}

// Returns a fraction above 0 and up to 1. "10%", "10" and "0.1" all give 0.1. Without a percent
// sign a number above 1 is read as a percent, so "1" means 100% while "1%" means 0.01.
vove::Decimal share(const std::string& text, const std::string& what) {
  auto wants = [&]() {
    return MarketError(what + " wants a percent like 10% or a fraction like 0.1, not " + vove::repr(vove::Val(text)), 2);
  };
  std::string t = vove::strip(text);
  vove::Decimal d;
  try {
    if (!t.empty() && t.back() == '%') {
      d = vove::Decimal::parse(seed::ascii_digits(vove::strip(t.substr(0, t.size() - 1)))) / vove::Decimal(100LL);
    } else {
      d = vove::Decimal::parse(seed::ascii_digits(t));
      // NaN parses as a decimal but has no order, so it is refused before the comparison that
      // follows.
      if (d.is_nan()) throw wants();
      if (vove::cmp(d, vove::Decimal(1LL)) > 0) d = d / vove::Decimal(100LL);
    }
  } catch (const vove::DecimalError&) {
    throw wants();
  }
  if (d.is_nan()) throw wants();
  // The check runs after the division by 100, so "150" and "150%" both arrive as 1.5 and are
  // refused.
  if (!(vove::cmp(d, vove::Decimal(0LL)) > 0) || vove::cmp(d, vove::Decimal(1LL)) > 0)
    throw MarketError(what + " must be above 0% and at most 100%, not " + vove::repr(vove::Val(text)), 2);
  return d;
}

// Halves go up, so 2.5 becomes 3.
vove::BigInt whole(const vove::Decimal& d) { return d.quantize(exp10(0), vove::Rounding::HALF_UP).to_int(); }

bool vague(const std::string& s) {
  for (std::string_view v : VAGUE)
    if (s == v) return true;
  return false;
}

// Returns the squashed text and its kind. The tests go from vague to assumption to URL to
// publication, and the first that fits decides. problems runs stored sources through here again,
// so text that was accepted once has to pass a second time.
std::pair<std::string, std::string> source_kind(const vove::Val& source, const std::string& what) {
  const std::string raw = vove::truthy(source) ? vove::pystr(source) : "";
  const std::string s = seed::squash(raw);
  // The key serves only for the tests; the text that is returned keeps its capitals and its final
  // dot. "TBD." becomes "tbd" and is caught as vague.
  const std::string key = seed::strip_chars(vove::lower(s), " .");
  if (vague(key))
    throw MarketError(what + " needs a real source: a URL, a named publication, or \"assumption: <why>\" (got " +
                          vove::repr(vove::truthy(source) ? source : vove::Val("")) + ")",
                      1);
  if (key.rfind("assumption", 0) == 0) {
    // The label is cut off only to count the words of the reason: "assumption: 1 in 10 homes"
    // leaves four, enough for the minimum of three. The returned text keeps the label, so a later
    // check sees the same kind.
    const std::string reason = vove::re::compile("^assumption\\s*[:,-]?\\s*", 2).sub("", s, 1);
    if (seed::nwords(reason) < 3)
      throw MarketError(what + ": an assumption needs its reason in a few words, like \"assumption: 1 in 10 dog homes "
                               "pays for walks\"",
                        1);
    return {s, "assumption"};
  }
  // The URL may stand anywhere in the text, and a source that has one skips the word count below.
  if (vove::re::compile("https?://").search(vove::to_u32(s)).matched) return {s, "url"};
  if (seed::nwords(s) < 2)
    throw MarketError(what + ": " + vove::repr(vove::Val(s)) + " is too vague; name the publication or paste the URL", 1);
  return {s, "publication"};
}

// Builds the record kept in the document's inputs. source_kind runs first and throws on a weak
// source, so no record is made without a kind.
vove::Val inp(const std::string& name, const vove::Decimal& value, const std::string& unit, const vove::Val& source,
              const std::string& level, const std::string& what) {
  const auto [s, kind] = source_kind(source, what);
  // Whole values are stored as integers, so 71M is saved as 71000000 and not as a float.
  const vove::Val v = value.is_integral() ? seed::int_val(value.to_int()) : vove::Val(value.to_double());
  return seed::obj({{"name", vove::Val(name)},
                    {"value", v},
                    {"unit", vove::Val(unit)},
                    {"source", vove::Val(s)},
                    {"kind", vove::Val(kind)},
                    {"level", vove::Val(level)}});
}

// 2400 gives "2,400" and 12.50 gives "12.5".
std::string fmt_num(const vove::Decimal& d) {
  const bool integral = d.is_infinite() || (!d.is_nan() && vove::cmp(d, d.to_integral_value(vove::Rounding::HALF_EVEN)) == 0);
  if (integral) return seed::commas(d.to_int());
  std::string t = seed::float_commas(d.to_double());
  // Zeros are cut only after a decimal point and not in exponent form, where "1.5e-10" would turn
  // into "1.5e-1".
  if (t.find_first_of("eE") == std::string::npos && t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  return t;
}

// Takes a fraction: 0.125 gives "12.5%".
std::string pct_text(const vove::Decimal& s) {
  // normalize may turn 10.0 into 1E+1, and the "f" format writes that out as "10" again. The test
  // for a point below keeps that "10" from losing its zero.
  std::string t = (s * vove::Decimal(100LL)).normalize().format("f");
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  return t + "%";
}

std::string money_text(const vove::BigInt& amount, const std::string& cur) {
  return prefix_of(cur) + seed::commas(amount);
}

// Shortens to two decimals at most: 1,704,000,000 gives 1.70 and then "$1.7B". Amounts under 1000
// are written in full.
std::string big(const vove::BigInt& amount, const std::string& cur) {
  // Largest first, because the loop takes the first divisor that is not above the amount. In
  // rising order every large amount would end in K.
  static constexpr std::pair<long long, const char*> DIVS[] = {
      {1000000000000LL, "T"}, {1000000000LL, "B"}, {1000000LL, "M"}, {1000LL, "K"}};
  for (const auto& [div, suffix] : DIVS) {
    if (vove::cmp(vove::BigInt(div), amount) > 0) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::stod(amount.str()) / double(div));
    std::string t = buf;
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return prefix_of(cur) + t + suffix;
  }
  return money_text(amount, cur);
}

// The unit decides the form: "%" gives "10%", "USD a year" gives "$240 a year", "count" gives the
// bare number, and others follow the number, as in "50 per year".
std::string show_value(const vove::Val& input, const std::string& cur) {
  const vove::Val u = vove::get(input, "unit");
  const std::string unit = vove::truthy(u) ? vove::pystr(u) : "";
  const std::string n = fmt_num(seed::dec_of(vove::get(input, "value")));
  if (!unit.empty() && unit[0] == '%') return n + unit;
  // The space after the currency keeps a longer word that merely begins with the same letters from
  // being taken for it.
  if (unit == cur || unit.rfind(cur + " ", 0) == 0) return prefix_of(cur) + n + unit.substr(cur.size());
  if (unit.empty() || unit == "count") return n;
  return n + " " + unit;
}

std::string ljust_cp(const std::string& text, size_t width) { return vove::ljust(text, width); }

}  // namespace vevazizov::seed_market
