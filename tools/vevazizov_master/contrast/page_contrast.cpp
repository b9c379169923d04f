// razeru-vidor/contrast: the command line, the style sheet's custom
// properties (with the dark-theme overrides), token resolution, the pair
// check and its text and JSON reports.
#include <cmath>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/val.h"
#include "tools/vevazizov_master/contrast/contrast.h"

namespace vevazizov::master_contrast {

using vove::Val;

namespace {

// The value runs up to a semicolon or a brace, so the last declaration of a block is read even
// without its semicolon.
constexpr const char* VAR_DEF = "(--[A-Za-z0-9_-]+)\\s*:\\s*([^;{}]+)";
constexpr const char* VERSION = "1.0.0";

// "large" and "ui" share the final 3.0.
double required_ratio(const std::string& level) {
  if (level == "text") return 4.5;
  if (level == "aaa") return 7.0;
  return 3.0;
}

// The ratio as stored in a result: two decimals, read back as a number.
double round2(double x) {
  if (!std::isfinite(x)) return x;
  return vove::parse_float(vove::fmt_f(x, 2)).value_or(x);
}

// With replace false the first definition of a name wins, with replace true the last one.
// read_vars uses the first mode for the whole sheet and the second for the dark overrides.
void scan_defs(const std::string& text, vove::Dict& props, bool replace) {
  const vove::re::Regex& def = vove::re::compile(VAR_DEF);
  for (const vove::re::Match& m : def.finditer(text)) {
    const std::string name = m.group(1);
    if (replace || !props.has(name)) props.set(name, Val(vove::strip(m.group(2))));
  }
}

// The resolved colour is added only where it differs from what was typed, as in "ink (#111)"; a
// literal colour is shown once.
std::string label(const std::string& typed, const std::string& resolved) {
  return resolved == typed ? typed : typed + " (" + resolved + ")";
}

const char* yes(const Val& v, const char* key) { return vove::B(v, key) ? "yes" : "no"; }

void print_text(const std::vector<Val>& results, double required, const std::string& level) {
  size_t passing = 0;
  for (const Val& r : results) {
    const bool pass = vove::B(r, "pass");
    passing += pass;
    const std::string fg = vove::S(r, "fg"), bg = vove::S(r, "bg");
    // The ratio is padded to five characters, the width of the highest possible one, 21.00, so
    // that the columns line up.
    vove::print(vove::control_escape_text(std::string(pass ? "PASS  " : "FAIL  ") + vove::rjust(vove::fmt_f(vove::get(r, "ratio").f, 2), 5) +
                ":1  " + label(fg, vove::S(r, "fg_color")) + " on " + label(bg, vove::S(r, "bg_color")) +
                "  [AA text " + yes(r, "aa_text") + ", AA large " + yes(r, "aa_large") + ", AAA " +
                yes(r, "aaa_text") + "]"));
    // check sets this key only for a failing pair that has a suggestion, hence the test for a
    // dict.
    const Val s = vove::get(r, "suggest");
    if (s.is_dict())
      vove::print(vove::control_escape_text("        try " + vove::S(s, "color") + " for the foreground (" +
                  vove::fmt_f(vove::get(s, "ratio").f, 2) + ":1, same hue)"));
  }
  vove::print(vove::control_escape_text(std::to_string(passing) + " of " + std::to_string(results.size()) + " pairs meet " +
              vove::fmt_f(required, 1) + ":1 (" + level + ")."));
}

}  // namespace

// The pattern finds only the head of a media block. Its end is found by counting braces, because
// the rules inside have braces of their own. In "@media (prefers-color-scheme: dark) { :root {
// --ink: #eee; } }" the depth starts at 1, rises to 2 at :root, returns to 1 and reaches 0 at the
// last brace.
std::vector<std::string> dark_blocks(const std::string& css) {
  // Matching and scanning share one array of code points, so m.end() can be used as an index into
  // it.
  const std::vector<uint32_t> text = vove::to_u32(css);
  const vove::re::Regex& head =
      vove::re::compile("@media[^{]*prefers-color-scheme\\s*:\\s*dark[^{]*\\{", vove::re::IGNORECASE);
  std::vector<std::string> bodies;
  for (const vove::re::Match& m : head.finditer(text)) {
    const size_t start = size_t(m.end());
    size_t i = start;
    int depth = 1;
    while (i < text.size() && depth > 0) {
      if (text[i] == '{') ++depth;
      if (text[i] == '}') --depth;
      ++i;
    }
    // Closed: up to the closing brace. Unclosed: the scan ran off the end,
    // and the last character is left out as well.
    const size_t stop = i > start ? i - 1 : start;
    bodies.push_back(vove::from_u32(text, start, stop));
  }
  return bodies;
}

vove::Dict read_vars(const std::string& css, bool dark) {
  const std::string text = vove::re::compile("/\\*.*?\\*/", vove::re::DOTALL).sub("", css);
  vove::Dict props;
  // This pass covers the whole sheet, dark blocks included, so a property defined only there is
  // known even without the dark option.
  scan_defs(text, props, false);
  if (dark) {
    std::vector<std::string> blocks = dark_blocks(text);
    const vove::re::Regex& themed =
        vove::re::compile("\\[data-theme=[\"']?dark[\"']?\\][^{]*\\{([^}]*)\\}", vove::re::IGNORECASE);
    // These bodies are appended after the media blocks. Since the last definition wins below, a
    // data-theme rule overrides a media query that sets the same name.
    for (const vove::re::Match& m : themed.finditer(text)) blocks.push_back(m.group(1));
    for (const std::string& block : blocks) scan_defs(block, props, true);
  }
  return props;
}

// Follows a token until it is no longer a reference. With --ink: var(--base) and --base: #111,
// "ink" leads to "var(--base)" and then to "#111". The result is only text; whether it is a colour
// is decided later by parse_color.
std::string resolve_token(const std::string& token, const vove::Dict& props, int depth) {
  // Two properties that refer to each other would recurse without end. Depths 0 to 10 are allowed.
  if (depth > 10) throw ColorError("var() loop at " + token);
  const std::string t = vove::strip(token);
  const vove::re::Match m = vove::re::fullmatch("var\\(\\s*(--[A-Za-z0-9_-]+)\\s*(?:,\\s*(.+))?\\)", t);
  if (m.matched) {
    const std::string name = m.group(1);
    if (const Val* v = props.get(name)) return resolve_token(v->s, props, depth + 1);
    // The fallback counts only when the name is undefined, and it is resolved in turn, so it may
    // hold another var().
    const std::string fallback = m.group(2);
    if (!fallback.empty()) return resolve_token(fallback, props, depth + 1);
    throw ColorError("undefined variable " + name);
  }
  // Without properties every other token is taken as a literal colour.
  if (props.empty()) return t;
  // A defined property takes precedence over a colour name: in a sheet that has --red, plain "red"
  // means that property.
  if (t.rfind("--", 0) == 0 || props.has("--" + t)) {
    const std::string name = t.rfind("--", 0) == 0 ? t : "--" + t;
    if (const Val* v = props.get(name)) return resolve_token(v->s, props, depth + 1);
    throw ColorError("undefined variable " + name);
  }
  return t;
}

std::pair<std::string, std::string> split_pair(const std::string& text) {
  const std::string trimmed = vove::strip(text);
  // A text that begins with a colour function is refused, because its own punctuation could be
  // taken for a separator: "rgb(0 0 0 / 50%)" would be cut at the alpha slash. Such colours can be
  // given as separate FG BG arguments.
  const bool function = trimmed.rfind("rgb", 0) == 0 || trimmed.rfind("hsl", 0) == 0 || trimmed.rfind("oklch", 0) == 0;
  if (!function)
    for (const char* sep : {" on ", ":", "/"}) {
      const size_t at = text.find(sep);
      if (at != std::string::npos)
        return {vove::strip(text.substr(0, at)), vove::strip(text.substr(at + std::string(sep).size()))};
    }
  throw ColorError("pair must look like fg:bg, fg/bg or 'fg on bg': " + text);
}

// Gives one result per pair, in input order. A colour that cannot be read throws ColorError and
// ends the whole check.
std::vector<Val> check(const std::vector<PairIn>& pairs, const std::string& level) {
  const double required = required_ratio(level);
  std::vector<Val> results;
  for (const PairIn& p : pairs) {
    const Rgba fg = parse_color(p.fg_color), bg = parse_color(p.bg_color);
    // The flags below use this exact ratio and only the stored number is rounded: 4.497 is stored
    // as 4.5 while aa_text is false.
    const double ratio = pair_ratio(fg, bg);
    Val r = vove::obj({{"fg", Val(p.fg)},
                       {"bg", Val(p.bg)},
                       {"fg_color", Val(p.fg_color)},
                       {"bg_color", Val(p.bg_color)},
                       {"ratio", Val(round2(ratio))},
                       {"aa_text", Val(ratio >= 4.5)},
                       {"aa_large", Val(ratio >= 3.0)},
                       {"aaa_text", Val(ratio >= 7.0)},
                       {"pass", Val(ratio >= required)},
                       {"required", Val(required)}});
    // "suggest" is left out when the pair passes and also when no suggestion was found, so readers
    // of the JSON must expect it to be missing.
    if (ratio < required)
      if (const std::optional<Suggestion> s = suggest(fg, bg, required))
        r.d->set("suggest", vove::obj({{"color", Val(s->color)}, {"ratio", Val(round2(s->ratio))}}));
    results.push_back(r);
  }
  return results;
}

// Returns 0 if all pairs pass, 1 if one fails, and 2 for bad arguments, an unreadable style sheet
// or a colour that cannot be resolved or parsed.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "contrast";
  parser.description = "Check WCAG contrast for color pairs, from literal colors or your CSS tokens.";
  parser.epilog = "Examples: contrast \"#777\" white | contrast --css styles.css --pair ink:paper";
  vove::Arg& colors = parser.pos("colors");
  colors.nargs = "*";
  colors.help = "pairs of colors: FG BG [FG BG ...]";
  vove::Arg& css = parser.opt({"--css"});
  css.metavar = "FILE";
  css.metavar_set = true;
  css.help = "read --custom-properties from this CSS file";
  vove::Arg& pair = parser.opt({"--pair"});
  pair.action = "append";
  pair.metavar = "FG:BG";
  pair.metavar_set = true;
  // Without --pair the loop over the option then simply has nothing to do.
  pair.def(Val::list());
  pair.help = "pair of token names or colors, e.g. ink:paper or '--muted on --bg' (repeatable)";
  parser.opt({"--dark"}).store_true().help = "use the dark theme overrides from --css";
  vove::Arg& min = parser.opt({"--min"});
  min.choices = {"aaa", "large", "text", "ui"};
  min.def("text");
  min.help = "required level: text 4.5 (default), large 3, ui 3, aaa 7";
  parser.opt({"--json"}).store_true().help = "print JSON";
  vove::Arg& version = parser.opt({"--version"});
  version.action = "version";
  version.version = std::string("contrast ") + VERSION;
  const Val args = vove::parse_args(parser, argv);

  std::vector<std::string> words;
  for (const Val& w : vove::iter(vove::get(args, "colors"))) words.push_back(w.s);
  if (words.size() % 2 != 0) {
    vove::eprint("contrast: colors must come in FG BG pairs");
    return 2;
  }
  vove::Dict props;
  const std::string css_path = vove::S(args, "css");
  if (!css_path.empty()) {
    try {
      // The dark option is read only here, so it has no effect without a style sheet.
      props = read_vars(vove::read_text(css_path), vove::B(args, "dark"));
    } catch (const vove::PyErr& e) {
      // Only a file error becomes a short message with status 2; other errors go on to the caller.
      if (e.type != "OSError") throw;
      vove::eprint(std::string("contrast: ") + e.what());
      return 2;
    }
  }
  std::vector<PairIn> pairs;
  try {
    auto add = [&](const std::string& fg, const std::string& bg) {
      // Keeps each colour both as typed and as resolved: the report shows the first, the
      // calculation uses the second. Positional pairs come before those from --pair.
      pairs.push_back({fg, resolve_token(fg, props, 0), bg, resolve_token(bg, props, 0)});
    };
    for (size_t i = 0; i + 1 < words.size(); i += 2) add(words[i], words[i + 1]);
    for (const Val& p : vove::iter(vove::get(args, "pair"))) {
      const auto [fg, bg] = split_pair(p.s);
      add(fg, bg);
    }
  } catch (const ColorError& e) {
    vove::eprint(std::string("contrast: ") + e.what());
    return 2;
  }
  if (pairs.empty()) {
    vove::flush();
    const std::string usage = vove::ap::usage(vove::ap::norm(parser, parser.prog));
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    vove::eprint("contrast: give FG BG colors or --pair (with --css for token names)");
    return 2;
  }
  const std::string level = vove::S(args, "min");
  std::vector<Val> results;
  // The check finishes before anything is printed, so a bad colour in a later pair leaves no
  // partial report.
  try {
    results = check(pairs, level);
  } catch (const ColorError& e) {
    vove::eprint(std::string("contrast: ") + e.what());
    return 2;
  }
  if (vove::B(args, "json")) {
    const Val doc = vove::obj({{"tool", Val("contrast")},
                               {"version", Val(VERSION)},
                               {"min", Val(level)},
                               {"pairs", Val::list(results)}});
    vove::DumpOpts opts;
    opts.indent = 2;
    vove::out(vove::dumps(doc, opts) + "\n");
  } else {
    print_text(results, required_ratio(level), level);
  }
  // The status is settled after the output, in the same way for text and JSON.
  for (const Val& r : results)
    if (!vove::B(r, "pass")) return 1;
  return 0;
}

VEVAZIZOV_REG(contrast_reg, "razeru-vidor/contrast", main);

}  // namespace vevazizov::master_contrast
