// The display text of slide figures: rounded values, percentages, counts,
// capitalised words, review themes, and the blocks of a plan section.
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/deck/deck.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_deck {

// Turns plan values into the short texts that slides show, and plan sections into blocks. Numbers
// pass through D into Decimal and are rounded by rnd, with ties going away from zero, so 2.25 at
// one place becomes 2.3; NaN passes through unchanged.
vove::Decimal rnd(const vove::Decimal& value, long long places) {
  if (value.is_nan()) return value;
  return value.quantize(vove::Decimal(vove::BigInt(1LL), -places), vove::Rounding::HALF_UP);
}

vove::Decimal rnd(const vove::Val& value, long long places) { return rnd(D(value), places); }

std::string pct(const vove::Val& value, long long places) { return trim(rnd(value, places)) + "%"; }

std::string count(const vove::Val& value) {
  const vove::Decimal d = D(value);
  if (d.is_infinite()) throw vove::PyErr("OverflowError", "cannot convert Infinity to integer");
  if (d.is_nan()) throw vove::PyErr("ValueError", "cannot convert NaN to integer");
  // Cuts the fraction instead of rounding, so 1999.9 counts as 1999. The checks above come first
  // because neither infinity nor NaN has an integer form.
  return seed::commas(d.to_integral_value(vove::Rounding::DOWN).to_int());
}

std::string cap(const std::string& text) {
  if (text.empty()) return text;
  // Takes a whole code point, not a byte, so an accented first letter survives; the rest of the
  // text keeps its case.
  const std::string first = vove::cpslice(text, 0, 1);
  return vove::upper(first) + text.substr(first.size());
}

std::string theme_word(const vove::Val& value) {
  const std::string text = vove::truthy(value) ? vove::pystr(value) : "";
  // "pricing / fees" gives "pricing"; without a slash the whole text is kept.
  const std::string word = vove::strip(text.substr(0, text.find('/')));
  return word.empty() ? "issues" : word;
}

bool eq_one(const vove::Val& value) {
  switch (value.kind) {
    case vove::Val::BOOL:
      return value.b;
    case vove::Val::INT:
      return vove::pystr(value) == "1";
    case vove::Val::FLOAT:
      return value.f == 1.0;
    default:
      return false;
  }
}

std::vector<Block> section_blocks(const SectionMap& sections, const std::string& key, const std::string& kind) {
  const auto it = sections.find(key);
  const Sec empty;
  const Sec& sec = it == sections.end() ? empty : it->second;
  std::vector<Block> out;
  Block lead;
  lead.kind = "lead";
  lead.text = sec.pitch;
  // The lead is added even for a missing section; its empty text makes render_block show a
  // placeholder.
  out.push_back(std::move(lead));
  if (!sec.points.empty()) {
    Block list;
    list.kind = kind;
    for (const std::string& p : sec.points) {
      Item item;
      item.text1 = p;
      list.items.push_back(std::move(item));
    }
    out.push_back(std::move(list));
  }
  return out;
}

}  // namespace vevazizov::seed_deck
