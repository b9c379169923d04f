// The e-mail template (named sections, each a Subject line and a body with
// brace placeholders), the values every e-mail of a seed folder shares, and
// the filling of one template text with its checks.
#include <cmath>
#include <set>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

// Reaches an e-mail through the optout value that base_values sets.
const char* const OPTOUT = "Not a fit? Reply 'no' and I won't follow up.";

namespace {

// Written in lower case because load_template lower-cases the headings it finds before comparing.
constexpr const char* NEEDED[] = {"intro", "followup 1", "followup 2"};

// Pairs a placeholder with the config entry the user has to add when its value is null.
struct Why {
  const char* key;
  const char* hint;
};
// These are the values base_values may leave null. A value that becomes optional there needs a row
// here, or fill can only say "fill it in".
constexpr Why MISSING_WHY[] = {
    {"raise", "add startup.raise to seed/config.json"},
    {"company_address", "add founder.company_address"},
    {"instrument", "add startup.instrument"},
    {"sector", "add startup.sector"},
    {"geography", "add startup.geography"},
};

// Null and other falsy values become the empty string, so an absent config entry is not printed as
// a word.
std::string text_or_empty(const vove::Val& v) { return vove::truthy(v) ? vove::pystr(v) : std::string(); }

std::string rstrip_dots(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// chars is a set of single characters, not a prefix or suffix. Text made up only of them gives an
// empty string.
std::string strip_c(const std::string& text, const std::string& chars) {
  size_t a = text.find_first_not_of(chars);
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(chars);
  return text.substr(a, b - a + 1);
}

std::string lstrip_c(const std::string& text, const std::string& chars) {
  size_t a = text.find_first_not_of(chars);
  return a == std::string::npos ? "" : text.substr(a);
}

std::string default_template() { return seed::abspath(vevazizov::skill_file("template.txt")); }

// The explicit option comes first and is not checked for existence here; load_template reports a
// bad path. Next comes a template.txt in the seed folder, then the one shipped with the skill.
std::string template_path(const vove::Val& args) {
  vove::Val t = vove::get(args, "template");
  if (vove::truthy(t)) return vove::pystr(t);
  std::string local = vove::path_join(vove::pystr(vove::get(args, "dir")), "template.txt");
  if (vove::exists(local)) return local;
  return default_template();
}

// Works in two passes: the first gathers the lines under each heading, the second splits them into
// subject and body and checks them. Text before the first heading is ignored, and sections beyond
// the required ones are kept but must also start with a subject.
Template load_template(const std::string& path) {
  if (!vove::exists(path)) throw CloserError("no template at " + path);
  std::string text = vove::replace_all(vove::read_text_utf8(path), "\r\n", "\n");
  const vove::re::Regex& header = vove::re::compile("^=== *(.+?) *=== *$");
  std::vector<std::pair<std::string, std::vector<std::string>>> found;  // in order of first appearance
  std::string current;
  bool in_section = false;
  std::vector<std::string> lines;
  // Files the lines gathered so far under the current heading. It runs at each new heading and
  // once more after the loop, without which the last section would be lost. A repeated heading
  // replaces the earlier text but keeps its place.
  auto store = [&]() {
    if (!in_section || current.empty()) return;
    for (auto& f : found)
      if (f.first == current) {
        f.second = lines;
        return;
      }
    found.emplace_back(current, lines);
  };
  for (const std::string& line : vove::split(text, "\n")) {
    vove::re::Match m = header.match_at(vove::to_u32(line));
    if (m.matched) {
      store();
      // "=== Intro ===" and "=== intro ===" name the same section.
      current = vove::lower(vove::strip(m.group(1)));
      in_section = true;
      lines.clear();
    } else if (in_section) {
      lines.push_back(line);
    }
  }
  store();
  Template out;
  for (const auto& [name, body_lines] : found) {
    size_t i = 0;
    while (i < body_lines.size() && vove::strip(body_lines[i]).empty()) ++i;
    // The bounds test has to come first: a section of blank lines leaves i at the end, with no
    // line to read.
    if (i == body_lines.size() || vove::lower(body_lines[i]).compare(0, 8, "subject:") != 0)
      throw CloserError("template " + path + ": the '" + name + "' section must start with a Subject: line");
    const std::string& subject_line = body_lines[i];
    Section s;
    // Cuts at the first colon only, so "Subject: Re: our round" keeps "Re: our round".
    s.subject = vove::strip(subject_line.substr(subject_line.find(':') + 1));
    std::vector<std::string> rest(body_lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, body_lines.end());
    // Only line breaks are trimmed, so an indented first line keeps its spaces.
    s.body = strip_c(vove::join(rest, "\n"), "\n");
    out[name] = s;
  }
  for (const char* name : NEEDED)
    if (!out.count(name))
      throw CloserError("template " + path + " has no '=== " + std::string(name) + " ===' section");
  return out;
}

// Text is passed on trimmed, for amounts the user wrote out; null and empty text give null, which
// fill then refuses. Numbers are scaled: 2500000 gives "$2.5M" and 750 gives "$750".
vove::Val money_short(const vove::Val& value) {
  if (value.is_none()) return vove::Val();
  if (value.is_str()) return value.s.empty() ? vove::Val() : vove::Val(vove::strip(value.s));
  double x = vove::to_float(value);
  double a = std::fabs(x);
  const char* suffix = nullptr;
  double div = 1;
  if (a >= 1e9)
    suffix = "B", div = 1e9;
  else if (a >= 1e6)
    suffix = "M", div = 1e6;
  else if (a >= 1e3)
    suffix = "K", div = 1e3;
  if (!suffix) return vove::Val(std::string("$").append(vove::fmt_f(x, 0)));
  // Two decimals guarantee a point, which protects the zeros of the whole part: 200000000 goes
  // from "200.00" to "200." and then to "200". The zeros must go before the point.
  std::string t = vove::fmt_f(x / div, 2);
  while (!t.empty() && t.back() == '0') t.pop_back();
  while (!t.empty() && t.back() == '.') t.pop_back();
  std::string out = "$";
  out += t;
  out += suffix;
  return vove::Val(out);
}

// Fits a phrase into the middle of a sentence: "Software for banks." becomes "software for banks".
// The first letter is lowered only if the rest of the first word is lower case, so "AI" and "SaaS"
// stay. "A" is named because a single letter fails the length test.
std::string sentence_case(const vove::Val& value) {
  std::string text = rstrip_dots(vove::strip(text_or_empty(value)));
  std::string first = text.substr(0, text.find(' '));
  std::vector<std::string> cps = vove::cps(first);
  bool lower_it = first == "The" || first == "An" || first == "A";
  if (!lower_it && cps.size() >= 2 && vove::isupper_str(cps[0])) {
    std::string rest = first.substr(cps[0].size());
    lower_it = vove::islower_str(rest);
  }
  if (!lower_it || cps.empty()) return text;
  return vove::lower(cps[0]) + text.substr(cps[0].size());
}

// Null and empty mean different things here: fill refuses a placeholder whose value is null, while
// an empty string such as extra simply fills in as nothing. The signature leaves out the lines for
// a missing sender name or address.
vove::Val base_values(const vove::Val& config, const Sender& sender) {
  vove::Val startup = cfg_part(config, "startup");
  auto get = [&](const char* key) { return seed_plan::pget(startup, key, vove::Val()); };
  std::string name = vove::strip(text_or_empty(get("name")));
  std::string one = vove::strip(text_or_empty(get("one_liner")));
  if (name.empty() || one.empty())
    throw CloserError("seed/config.json needs startup.name and startup.one_liner for the email");
  std::vector<std::string> sig;
  if (!sender.name.empty()) sig.push_back(sender.name);
  sig.push_back(sender.title + ", " + name);
  if (!sender.company_address.empty()) sig.push_back(sender.company_address);
  vove::Val tagline = get("tagline");
  vove::Val stage = get("stage");
  auto kept = [](const vove::Val& v) { return vove::truthy(v) ? v : vove::Val(); };
  return seed::obj({
      {"startup", name},
      {"one_liner", rstrip_dots(one)},
      {"one_liner_sentence", sentence_case(vove::Val(one))},
      {"tagline", sentence_case(vove::truthy(tagline) ? tagline : vove::Val(one))},
      {"raise", money_short(get("raise"))},
      {"stage", vove::strip(vove::truthy(stage) ? vove::pystr(stage) : std::string("seed"))},
      {"instrument", kept(get("instrument"))},
      {"sector", kept(get("sector"))},
      {"geography", kept(get("geography"))},
      {"sender", sender.name},
      {"sender_first", sender.first},
      {"title", sender.title},
      {"company_address", sender.company_address.empty() ? vove::Val() : vove::Val(sender.company_address)},
      {"optout", OPTOUT},
      {"signature", vove::join(sig, "\n")},
      {"extra", ""},
      {"ask", DEFAULT_ASK},
  });
}

// All checks run before any text is produced: the braces must parse, each name must be a plain
// word, be known and have a value. Since names is a sorted set, the alphabetically first bad name
// is reported, not the first in the text.
std::string fill(const std::string& text, const vove::Val& values, const std::string& label) {
  std::vector<FmtPiece> pieces;
  try {
    pieces = fmt_parse(text);
  } catch (const vove::PyErr& e) {
    if (e.type != "ValueError") throw;
    throw CloserError(label + ": " + e.what() + " (write a literal brace as {{ or }})");
  }
  const vove::re::Regex& word = vove::re::compile("^\\w+$");
  std::set<std::string> names;
  for (const FmtPiece& p : pieces) {
    if (!p.has_field) continue;
    std::vector<std::uint32_t> u = vove::to_u32(p.field_name);
    vove::re::Match m = word.match_at(u);
    // The end is compared as well because $ can match before a final line break. A field such as
    // "sender.name" is refused here, before any lookup.
    if (!m.matched || m.end() != static_cast<std::int64_t>(u.size()))
      throw CloserError(label + ": {" + p.field_name + "} is not a placeholder the Duravo knows");
    names.insert(p.field_name);
  }
  for (const std::string& name : names)
    if (!values.d->has(name)) {
      std::set<std::string> keys;
      for (const auto& kv : values.d->items) keys.insert(kv.first);
      throw CloserError(label + " uses {" + name + "}, which the Duravo does not fill. It knows: " +
                        vove::join(std::vector<std::string>(keys.begin(), keys.end()), ", "));
    }
  for (const std::string& name : names)
    if (values.d->at(name).is_none()) {
      std::string hint = "fill it in";
      for (const Why& w : MISSING_WHY)
        if (name == w.key) hint = w.hint;
      throw CloserError(label + " uses {" + name + "} but it is empty: " + hint);
    }
  return tidy(format_map(text, values, 2));
}

}  // namespace vevazizov::seed_closer
