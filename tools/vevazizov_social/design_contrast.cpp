// replica-design/contrast: WCAG contrast of the colour pairs of a design-token
// file (or of two hex colours) against AA and AAA by text size, as a text
// table or JSON. Hex colours only, with its own arithmetic: it shares nothing
// with the page checker.
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/val.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_social/replica.h"

namespace vevazizov::rp_contrast {

using vove::Val;

namespace {

// Computes the contrast ratio of foreground and background colours and reports which pairs reach
// the AA and AAA limits. main takes two hex colours or a token file, whose colour group colours
// flattens into an OMap; pairs come from the file's list or, failing that, from default_pairs.
// check looks the names up in that map and makes one result per usable pair, which render or
// print_json shows. The exit code is 0 when all pairs pass AA, 1 when one fails or names an
// unknown token, and 2 when there is no readable input or nothing to check.
constexpr const char* HEX = "^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$";
constexpr const char* NO_PAIRS = "contrast: no pairs to check. Add a \"pairs\" list to the token file.";

// Does not strip spaces, unlike parse_hex, so a caller that wants to allow them strips first.
bool is_hex(const std::string& text) { return vove::re::compile(HEX).match_at(vove::to_u32(text)).matched; }

// Token name -> colour text in insertion order; a name set again keeps its place.
struct OMap {
  // A vector rather than a map, because this order decides the order of the default pairs and so
  // of the report.
  std::vector<std::pair<std::string, std::string>> items;
  void set(const std::string& name, const std::string& value) {
    for (auto& [k, v] : items)
      if (k == name) {
        v = value;
        return;
      }
    items.emplace_back(name, value);
  }
  // The pointer leads into items, so a later set can leave it dangling. check only holds such
  // pointers while the map is const.
  const std::string* find(const std::string& name) const {
    for (const auto& [k, v] : items)
      if (k == name) return &v;
    return nullptr;
  }
};

struct Limits {
  const char* size;
  double aa, aaa;
};
// The smallest ratio that passes, by size. "normal" must stay first, since limits_of falls back to
// the first row. For "ui" both limits are 3.0, so its two results always agree.
constexpr Limits LIMITS[] = {{"normal", 4.5, 7.0}, {"large", 3.0, 4.5}, {"ui", 3.0, 3.0}};

const Limits& limits_of(const std::string& size) {
  for (const Limits& l : LIMITS)
    if (size == l.size) return l;
  return LIMITS[0];
}

// Walks nested groups and joins their names with hyphens: {"text": {"muted": "#666"}} yields the
// token "text-muted". Numbers, lists and strings that are not hex colours add nothing.
void flatten(const Val& node, const std::string& prefix, OMap& out) {
  if (node.is_str()) {
    const std::string t = vove::strip(node.s);
    if (is_hex(t)) out.set(prefix, t);
    return;
  }
  if (!node.is_dict()) return;
  // A node with a string under "value" or "$value" is one token, and its other members are not
  // visited. The string is stored unchecked here; colours filters it afterwards.
  for (const char* key : {"value", "$value"}) {
    const Val* v = node.d->get(key);
    if (v && v->is_str()) {
      out.set(prefix, v->s);
      return;
    }
  }
  for (const auto& [name, child] : node.d->items) {
    // Skips metadata members such as "$type", which would otherwise be walked as if they were
    // colours.
    if (!name.empty() && (name[0] == '$' || name[0] == '_')) continue;
    flatten(child, prefix.empty() ? name : prefix + "-" + name, out);
  }
}

OMap colours(const Val& doc) {
  const vove::Dict& d = master::as_dict(doc);
  OMap scratch, out;
  // Only the first of these groups that is present is read.
  for (const char* key : {"color", "colors", "colour"})
    if (const Val* group = d.get(key)) {
      flatten(*group, "", scratch);
      break;
    }
  // The second pass drops token values that are not hex, such as a reference to another token, so
  // every colour that check looks up can be parsed.
  for (const auto& [name, value] : scratch.items)
    if (is_hex(value)) out.set(name, value);
  return out;
}

// Sorts tokens into foregrounds and backgrounds by whole words between hyphens, so "text-muted" is
// a foreground and "context" is not. Each foreground is then paired with each background: two and
// three of them give six pairs.
Val default_pairs(const OMap& tokens) {
  const vove::re::Regex& fg_re = vove::re::compile("(^|-)(text|fg|on)(-|$)");
  const vove::re::Regex& bg_re = vove::re::compile("(^|-)(bg|background|surface)(-|$)");
  std::vector<std::string> fgs, bgs;
  for (const auto& [name, value] : tokens.items) {
    const std::vector<uint32_t> cps = vove::to_u32(name);
    if (fg_re.search(cps).matched) fgs.push_back(name);
    if (bg_re.search(cps).matched) bgs.push_back(name);
  }
  Val pairs = Val::list();
  for (const std::string& f : fgs)
    for (const std::string& b : bgs) pairs.l->push_back(vove::strlist({f, b}));
  return pairs;
}

// Turns an sRGB channel from 0 to 255 into linear light. Dark values take the straight line: 10
// gives 0.0392, which is divided by 12.92, while 11 gives 0.0431 and takes the power curve.
double linear(int channel) {
  const double v = channel / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

struct Rgb {
  int r, g, b;
};

Rgb parse_hex(const std::string& text) {
  const vove::re::Match m = vove::re::compile(HEX).match_at(vove::to_u32(vove::strip(text)));
  if (!m.matched) throw vove::PyErr("ValueError", "not a hex colour: " + vove::str_repr(text));
  std::string h = m.group(1);
  // Short colours double each digit, so "1af" becomes "11aaff" and the reads below can rely on six
  // digits.
  if (h.size() == 3) h = std::string{h[0], h[0], h[1], h[1], h[2], h[2]};
  auto at = [&](size_t i) { return std::stoi(h.substr(i, 2), nullptr, 16); };
  return {at(0), at(2), at(4)};
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const std::string& hex) {
  const Rgb c = parse_hex(hex);
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// The lighter colour goes on top, so the order of the arguments does not matter. Black on white
// gives 1.05 / 0.05 = 21, and equal colours give 1. The added 0.05 also keeps the divisor above
// zero.
double ratio(const std::string& a, const std::string& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A pair is [fg, bg] or [fg, bg, size], with token names rather than colours. Entries with fewer
// than two parts are skipped without a result, so the returned list can be empty even when pairs
// is not.
std::vector<Val> check(const OMap& tokens, const Val& pairs) {
  std::vector<Val> results;
  for (const Val& pair : master::iterate(pairs)) {
    const uint64_t n = rp::py_len(pair);
    if (n < 2) continue;
    const Val fg = rp::py_index(pair, 0), bg = rp::py_index(pair, 1);
    Val size = n >= 3 ? rp::py_index(pair, 2) : Val("normal");
    master::need_hashable(size);
    // An unknown size is judged as "normal", and the result records that size.
    if (!size.is_str() || (size.s != "normal" && size.s != "large" && size.s != "ui")) size = Val("normal");
    auto token = [&](const Val& name) -> const std::string* {
      master::need_hashable(name);
      return name.is_str() ? tokens.find(name.s) : nullptr;
    };
    const std::string* fg_hex = token(fg);
    const std::string* bg_hex = fg_hex ? token(bg) : nullptr;
    // An unknown name becomes a result of its own, so a misspelt token shows in the report and
    // counts as a failure.
    if (!fg_hex || !bg_hex) {
      results.push_back(vove::obj({{"fg", fg}, {"bg", bg}, {"size", size}, {"error", Val("unknown token")}}));
      continue;
    }
    // Passing is judged on the unrounded ratio, while the result stores it with two decimals. A
    // ratio of 4.496 is therefore shown as 4.50 yet fails the 4.5 limit.
    const double r = ratio(*fg_hex, *bg_hex);
    const Limits& lim = limits_of(size.s);
    results.push_back(vove::obj({{"fg", fg},
                                 {"bg", bg},
                                 {"size", size},
                                 {"ratio", Val(vove::parse_float(vove::fmt_f(r, 2)).value_or(r))},
                                 {"aa", Val(r >= lim.aa)},
                                 {"aaa", Val(r >= lim.aaa)},
                                 {"fg_hex", Val(*fg_hex)},
                                 {"bg_hex", Val(*bg_hex)}}));
  }
  return results;
}

// The one test behind both render's count and the exit code, which keeps them in step. Missing AAA
// alone is not a failure.
bool failing(const Val& entry) {
  if (vove::has(entry, "error")) return true;
  return !vove::truthy(vove::get(entry, "aa"));
}

std::string render(const std::vector<Val>& results) {
  std::vector<std::string> lines;
  size_t failed = 0;
  for (const Val& e : results) {
    failed += failing(e);
    const std::string fg = vove::ljust(vove::pystr(vove::get(e, "fg")), 24);
    const std::string bg = vove::ljust(vove::pystr(vove::get(e, "bg")), 20);
    if (vove::has(e, "error")) {
      lines.push_back("  ??    " + fg + " on " + bg + " " + vove::pystr(vove::get(e, "error")));
      continue;
    }
    const std::string size = vove::S(e, "size");
    const bool aa = vove::truthy(vove::get(e, "aa")), aaa = vove::truthy(vove::get(e, "aaa"));
    // "ui" prints PASS or FAIL because its equal limits leave no separate AA and AAA levels to
    // show.
    const char* label = size == "ui" ? (aa ? "PASS" : "FAIL") : (aaa ? "AAA" : (aa ? "AA" : "FAIL"));
    lines.push_back("  " + vove::ljust(label, 5) + " " + vove::rjust(vove::fmt_f(vove::get(e, "ratio").f, 2), 5) +
                    ":1  " + fg + " on " + bg + " " + (size == "normal" ? "" : size));
  }
  lines.push_back("");
  lines.push_back("  " + std::to_string(results.size()) + " pairs, " + std::to_string(failed) + " failing AA");
  return vove::join(lines, "\n");
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "contrast";
  parser.description = "Contrast check for replica-design tokens. Standard library only.";
  vove::Arg& words_arg = parser.pos("args");
  words_arg.nargs = "+";
  words_arg.help = "tokens.json, or two hex colours";
  parser.opt({"--json"}).store_true();
  const Val args = vove::parse_args(parser, argv);
  std::vector<std::string> words;
  for (const Val& w : vove::iter(vove::get(args, "args"))) words.push_back(w.s);

  OMap tokens;
  Val pairs;
  // Two words count as colours only when both are hex; otherwise the first word is taken as the
  // path of a token file. The colours are stored as tokens named "fg" and "bg", so both kinds of
  // input go through the same check.
  if (words.size() == 2 && is_hex(words[0]) && is_hex(words[1])) {
    tokens.set("fg", words[0]);
    tokens.set("bg", words[1]);
    pairs = Val::list({vove::strlist({"fg", "bg"})});
  } else {
    try {
      const Val doc = vove::loads(vove::read_text_utf8(words[0]));
      tokens = colours(doc);
      pairs = vove::get(doc, "pairs");
    } catch (const vove::PyErr& e) {
      // Errors that os_or_value accepts end in a message and code 2; others pass on to the caller.
      if (!rp::os_or_value(e)) throw;
      vove::eprint(std::string("contrast: ") + e.what());
      return 2;
    }
    // A missing or empty "pairs" list falls back to pairs guessed from the token names, which is
    // empty too when no name fits one of the two sides.
    if (!vove::truthy(pairs)) pairs = default_pairs(tokens);
  }
  if (!vove::truthy(pairs)) {
    vove::eprint(NO_PAIRS);
    return 2;
  }
  const std::vector<Val> results = check(tokens, pairs);
  // A list whose entries are all too short checks nothing; passing it would
  // report success for a file that was never checked.
  if (results.empty()) {
    vove::eprint(NO_PAIRS);
    return 2;
  }
  if (vove::B(args, "json"))
    rp::print_json(Val::list(results));
  else
    vove::out(vove::control_escape_text(render(results) + "\n"));
  // The report has been printed by now, so a failing pair changes only the exit code.
  for (const Val& e : results)
    if (failing(e)) return 1;
  return 0;
}

VEVAZIZOV_REG(contrast_reg, "replica-design/contrast", main);

}  // namespace vevazizov::rp_contrast
