// Question templates (a small subset of str.format, with its error texts)
// and the picking of a drill: tailored questions first, one category at a
// time, shuffled repeatably with a seed.
#include "runtime/json.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/coach/coach.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_coach {

// Turns question templates into finished drill questions and chooses which ones to ask. pick sends
// each question's text through fill, drops it when the context lacks a named field, and uses
// fields on the same text to tell tailored questions from plain ones. The candidates form one list
// per category, tailored first, shuffled when a seed is given. Two round-robin passes then take
// from those lists until the count is reached. Malformed braces throw from parse_format, and pick
// does not catch that, so one bad template in a visited category ends the whole pick.
std::vector<Piece> parse_format(const std::string& text) {
  std::vector<Piece> out;
  std::string literal;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '{') {
      // A doubled brace is an escape: "{{a}}" comes out as the literal "{a}" with no field.
      if (i + 1 < text.size() && text[i + 1] == '{') {
        literal += '{';
        i += 2;
        continue;
      }
      // The first '}' closes the field, so braces do not nest: "{a:{b}}" gives field a with spec
      // "{b", and the leftover '}' then throws.
      const size_t close = text.find('}', i);
      if (close == std::string::npos) throw vove::PyErr("ValueError", "expected '}' before end of string");
      std::string inner = text.substr(i + 1, close - i - 1);
      Piece p;
      p.literal = literal;
      literal.clear();
      p.has_field = true;
      // The spec is cut off before '!' is looked for, so a '!' after the colon stays in the spec.
      // "name!r:>5" splits into name "name", conversion "r" and spec ">5".
      if (const size_t colon = inner.find(':'); colon != std::string::npos) {
        p.spec = inner.substr(colon + 1);
        inner = inner.substr(0, colon);
      }
      if (const size_t bang = inner.find('!'); bang != std::string::npos) {
        p.conversion = inner.substr(bang + 1);
        p.name = inner.substr(0, bang);
      } else {
        p.name = inner;
      }
      out.push_back(std::move(p));
      i = close + 1;
    } else if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal += '}';
        i += 2;
        continue;
      }
      throw vove::PyErr("ValueError", "Single '}' encountered in format string");
    } else {
      literal += c;
      ++i;
    }
  }
  if (!literal.empty()) out.push_back(Piece{literal, false, "", "", ""});
  return out;
}

// Unnamed "{}" fields are left out and repeated names are kept, in template order.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> names;
  for (const Piece& p : parse_format(text))
    if (p.has_field && !p.name.empty()) names.push_back(p.name);
  return names;
}

// A none result means that a named field has no value and the caller should skip the text. Names
// are checked before anything is built, so a missing one wins over a bad conversion or spec. Text
// without named fields does not need ctx to be a dictionary.
vove::Val fill(const std::string& text, const vove::Val& ctx) {
  const std::vector<std::string> names = fields(text);
  if (!names.empty() && !ctx.is_dict()) return vove::Val();
  for (const std::string& n : names)
    if (!ctx.d->has(n)) return vove::Val();
  std::string out;
  for (const Piece& p : parse_format(text)) {
    out += p.literal;
    if (!p.has_field) continue;
    if (p.name.empty())
      throw vove::PyErr("IndexError", "Replacement index 0 out of range for positional args tuple");
    const vove::Val v = ctx.d->at(p.name);
    const std::string shown = p.conversion == "r" ? vove::repr(v) : vove::pystr(v);
    if (!p.conversion.empty() && p.conversion != "r" && p.conversion != "s")
      throw vove::PyErr("ValueError", "Unknown conversion specifier " + p.conversion);
    if (!p.spec.empty()) throw vove::PyErr("ValueError", "format specs are not used by the question bank: " + p.spec);
    out += shown;
  }
  return vove::Val(out);
}

std::vector<vove::Val> pick(const vove::Val& bank, const vove::Val& ctx, int64_t count, const std::string& category,
                            const vove::Val& seed) {
  std::vector<std::string> names;
  for (const vove::Val& c : seed::items_of(vove::get(bank, "categories"))) names.push_back(vove::pystr(c));
  std::vector<std::string> visit = names;
  if (!category.empty()) {
    bool known = false;
    for (const std::string& n : names) known = known || n == category;
    // The error lists the bank's own categories, and 2 goes with it as the second argument.
    if (!known) throw CoachError("--category is one of: " + vove::join(names, ", "), 2);
    visit = {category};
  }
  vove::DumpOpts compact;
  compact.compact = true;
  std::vector<std::vector<Q>> lists;
  for (const std::string& name : visit) {
    std::vector<Q> tailored, plain;
    for (const vove::Val& q : seed::items_of(item(bank, "questions"))) {
      const vove::Val cat = vove::get(q, "category");
      if (!cat.is_str() || cat.s != name) continue;
      const std::string text = vove::pystr(item(q, "q"));
      const vove::Val filled = fill(text, ctx);
      if (filled.is_none()) continue;
      const bool is_tailored = !fields(text).empty();
      vove::Val hint;
      // A hint that cannot be filled becomes none and the question stays; only unfillable question
      // text drops the question.
      if (vove::truthy(vove::get(q, "hint"))) hint = fill(vove::pystr(vove::get(q, "hint")), ctx);
      const vove::Val record = seed::obj({{"id", item(q, "id")},
                                          {"category", vove::Val(name)},
                                          {"q", filled},
                                          {"tests", vove::get(q, "tests")},
                                          {"strong", vove::get(q, "strong")},
                                          {"tailored", vove::Val(is_tailored)},
                                          {"hint", hint}});
      // The serialised record is the identity used against duplicates, so two bank entries with
      // equal content count as one.
      Q cand{record, is_tailored, vove::dumps(record, compact)};
      (is_tailored ? tailored : plain).push_back(std::move(cand));
    }
    if (!seed.is_none()) {
      // Each category has its own generator, seeded for example with "7:market", so its order does
      // not depend on which other categories are visited. Both shuffles draw from it in turn, so
      // swapping them would change the result.
      seed::PyRandom rng(vove::pystr(seed) + ":" + name);
      rng.shuffle(tailored);
      rng.shuffle(plain);
    }
    std::vector<Q> all = std::move(tailored);
    for (Q& q : plain) all.push_back(std::move(q));
    lists.push_back(std::move(all));
  }
  std::vector<const Q*> chosen;
  auto taken = [&](const Q& q) {
    for (const Q* c : chosen)
      if (c->key == q.key) return true;
    return false;
  };
  // Pass 0 takes tailored questions, pass 1 plain ones, one per category per round. If A holds
  // tailored a1 and a2, and B holds tailored b1 and plain b2, a count of 4 gives a1, b1, a2, b2.
  for (int pass = 0; pass < 2; ++pass) {
    const bool want_tailored = pass == 0;
    for (;;) {
      if (int64_t(chosen.size()) >= count || lists.empty()) break;
      bool took = false;
      for (const std::vector<Q>& list : lists) {
        for (const Q& q : list)
          if (q.tailored == want_tailored && !taken(q)) {
            chosen.push_back(&q);
            took = true;
            break;
          }
        if (int64_t(chosen.size()) >= count) break;
      }
      // A round that takes nothing ends the pass; without this a count above the supply would loop
      // forever.
      if (!took) break;
    }
  }
  std::vector<vove::Val> out;
  // chosen points into lists, which end with this call, so the records themselves are returned.
  for (const Q* q : chosen) out.push_back(q->record);
  return out;
}

}  // namespace vevazizov::seed_coach
