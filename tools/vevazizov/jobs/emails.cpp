// roduvi-connector/emails: likely work addresses of one person, each with a
// confidence, from the common address patterns and the addresses already
// known at the company. No mail server is contacted and no file is touched.
#include <algorithm>
#include <cmath>
#include <regex>

#include "runtime/argparse.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicodedata.h"
#include "tools/vevazizov/jobs/roduvi_emails.h"

namespace vevazizov::roduvi_emails {

using vove::Val;

namespace {

struct Pattern {
  const char* name;
  double prior;
};
constexpr Pattern PATTERNS[] = {
    {"first.last", 0.36}, {"first", 0.14},     {"flast", 0.13}, {"firstlast", 0.09},
    {"first_last", 0.05}, {"firstl", 0.05},    {"f.last", 0.04}, {"last", 0.04},
    {"last.first", 0.03}, {"lastf", 0.03},     {"first-last", 0.02}, {"first.l", 0.02},
};
constexpr const char* NEEDS_LAST[] = {"first.last", "flast",      "firstlast", "first_last", "f.last",
                                      "last",       "last.first", "lastf",     "first-last"};
constexpr const char* TITLES[] = {"dr", "mr", "mrs", "ms", "mx", "prof", "sir"};
constexpr const char* SUFFIXES[] = {"jr", "sr", "ii", "iii", "iv", "phd", "md", "mba", "esq", "cpa", "pe"};
constexpr const char* ROLE_ADDRESSES[] = {"careers", "jobs",    "recruiting", "hr",   "info",    "hello",   "contact",
                                          "talent",  "press",   "support",    "admin", "team",   "noreply", "no-reply"};

template <std::size_t N>
bool in(const char* const (&set)[N], const std::string& s) {
  for (const char* w : set)
    if (s == w) return true;
  return false;
}

// The last name stands in these patterns, so a one-word name cannot fill
// them; "first.l" needs at least its initial, or the address would end the
// local part in a dot, which no mail system accepts.
bool usable(const char* pattern, const Name& n) {
  if (n.initial_only && in(NEEDS_LAST, pattern)) return false;
  if (std::string(pattern) == "first.l" && n.last.empty()) return false;
  return true;
}

bool is_ws(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string strip_dots(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == '.') ++a;
  while (b > a && s[b - 1] == '.') --b;
  return s.substr(a, b - a);
}

double nsum(const std::vector<double>& xs) {
  double s = 0.0, c = 0.0;
  for (double x : xs) {
    const double t = s + x;
    c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
    s = t;
  }
  return (c != 0.0 && std::isfinite(c)) ? s + c : s;
}

double round2(double w) { return std::isfinite(w) ? *vove::parse_float(vove::fmt_f(w, 2)) : w; }

}  // namespace

std::string ascii_fold(const std::string& text) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(vove::uni::normalize("NFKD", text)))
    if (vove::uni::combining_class(cp) == 0) vove::append_utf8(out, cp);
  return out;
}

Name parse_name(const std::string& full) {
  std::string t = ascii_fold(full);
  t = vove::replace_all(vove::replace_all(t, "'", ""), "\u2019", "");
  t = vove::strip(t);
  std::vector<std::string> words;
  std::string cur;
  for (std::uint32_t cp : vove::ucase_detail::u32(t)) {
    if (is_ws(cp) || cp == ',') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      vove::append_utf8(cur, cp);
    }
  }
  if (!cur.empty()) words.push_back(cur);
  auto key = [](const std::string& w) { return strip_dots(vove::lower(w)); };
  if (words.size() >= 3) {
    std::vector<std::string> kept;
    for (const std::string& w : words)
      if (!in(TITLES, key(w))) kept.push_back(w);
    words = kept;
  }
  while (words.size() > 2 && in(SUFFIXES, key(words.back()))) words.pop_back();
  if (words.empty()) throw EmailError("no name given");
  auto clean = [](const std::string& w) {
    std::string out;
    for (char c : vove::lower(w))
      if (c >= 'a' && c <= 'z') out += c;
    return out;
  };
  Name n;
  n.first = clean(words.front());
  if (words.size() >= 2) n.last = clean(words.back());
  if (n.first.empty()) throw EmailError("could not read a first name from " + vove::str_repr(full));
  n.last_initial = n.last.substr(0, 1);
  n.initial_only = n.last.size() < 2;
  return n;
}

std::string local_part(const std::string& p, const Name& n) {
  const std::string f = n.first.substr(0, 1);
  if (p == "first.last") return n.first + "." + n.last;
  if (p == "first") return n.first;
  if (p == "flast") return f + n.last;
  if (p == "firstlast") return n.first + n.last;
  if (p == "first_last") return n.first + "_" + n.last;
  if (p == "firstl") return n.first + n.last_initial;
  if (p == "f.last") return f + "." + n.last;
  if (p == "last") return n.last;
  if (p == "last.first") return n.last + "." + n.first;
  if (p == "lastf") return n.last + f;
  if (p == "first-last") return n.first + "-" + n.last;
  return n.first + "." + n.last_initial;
}

std::vector<std::string> patterns_for(const std::string& full, const std::string& address) {
  const Name n = parse_name(full);
  std::string local = vove::lower(address.substr(0, address.find('@')));
  local = local.substr(0, local.find('+'));
  std::vector<std::string> out;
  for (const Pattern& p : PATTERNS)
    if (usable(p.name, n) && local_part(p.name, n) == local) out.push_back(p.name);
  return out;
}

bool is_email(const std::string& text) {
  static const std::regex EMAIL(R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\n?$)");
  return std::regex_search(text, EMAIL);
}

Known parse_known(const std::string& text) {
  static const std::regex KNOWN(R"(^\s*(.+?)\s*<\s*([^>]+?)\s*>\s*\n?$)");
  std::smatch m;
  if (!std::regex_search(text, m, KNOWN))
    throw EmailError("--known wants 'First Last <address>', got " + vove::str_repr(text));
  const std::string addr = vove::lower(m[2].str());
  if (!is_email(addr)) throw EmailError("not an email address: " + vove::str_repr(m[2].str()));
  return {m[1].str(), addr};
}

std::pair<Votes, std::vector<std::string>> learn(const std::vector<Known>& known, const std::string& domain) {
  Votes votes;
  std::vector<std::string> notes;
  for (const auto& [name, addr] : known) {
    const std::size_t at = addr.find('@');
    const std::string at_domain = at == std::string::npos ? "" : addr.substr(at + 1);
    if (!domain.empty() && at_domain != vove::lower(domain)) {
      notes.push_back(addr + " is at " + at_domain + ", not " + domain + ": not used");
      continue;
    }
    if (in(ROLE_ADDRESSES, addr.substr(0, at))) {
      notes.push_back(addr + " is a shared inbox, not a person: not used");
      continue;
    }
    const std::vector<std::string> fits = patterns_for(name, addr);
    if (fits.empty()) {
      notes.push_back(addr + " fits none of the common patterns for " + name);
      continue;
    }
    for (const std::string& p : fits) votes[p] += 1.0 / static_cast<double>(fits.size());
  }
  return {votes, notes};
}

Result guess(const std::string& name, const std::string& domain_in, const std::vector<Known>& known,
             const std::string& found_in, const std::string& found_source) {
  static const std::regex DOMAIN_RE(R"(^[a-z0-9.\-]+\.[a-z]{2,}\n?$)");
  std::string domain = vove::strip(vove::lower(domain_in));
  domain.erase(0, domain.find_first_not_of('@') == std::string::npos ? domain.size() : domain.find_first_not_of('@'));
  if (!std::regex_search(domain, DOMAIN_RE))
    throw EmailError("--domain wants the company's email domain, like example.com");
  const Name person = parse_name(name);
  auto [votes, notes] = learn(known, domain);
  Result r;
  r.name = name;
  r.domain = domain;
  std::vector<double> weight;
  for (const Pattern& p : PATTERNS) weight.push_back(p.prior);
  if (!votes.items.empty()) {
    double top = votes.items[0].second;
    for (const auto& kv : votes.items) top = std::max(top, kv.second);
    std::vector<std::string> best;
    for (const auto& kv : votes.items)
      if (kv.second == top) best.push_back(kv.first);
    std::sort(best.begin(), best.end());
    const double used = std::nearbyint(nsum(votes.values()));
    const double lead = (used >= 2 && best.size() == 1) ? 0.9 : 0.8;
    std::vector<double> others;
    for (const Pattern& p : PATTERNS)
      if (std::find(best.begin(), best.end(), p.name) == best.end()) others.push_back(p.prior);
    double rest = nsum(others);
    if (rest == 0) rest = 1.0;
    for (std::size_t i = 0; i < std::size(PATTERNS); ++i) {
      const bool is_best = std::find(best.begin(), best.end(), PATTERNS[i].name) != best.end();
      weight[i] = is_best ? lead / static_cast<double>(best.size()) : PATTERNS[i].prior * (1 - lead) / rest;
    }
    r.learned = best;
  }
  for (std::size_t i = 0; i < std::size(PATTERNS); ++i) {
    const char* p = PATTERNS[i].name;
    if (!usable(p, person)) continue;
    Cand c;
    c.confidence = round2(weight[i]);
    c.why = std::string("common pattern ") + p;
    if (r.learned && std::find(r.learned->begin(), r.learned->end(), p) != r.learned->end()) {
      const double rr = std::nearbyint(votes[p]);
      const bool many = rr >= 2;
      c.why = std::string("pattern ") + p + " learned from " + (many ? std::to_string(static_cast<long long>(rr)) : "1") +
              " known address" + (many ? "es" : "") + " at " + domain;
      if (r.learned->size() >= 2) c.why += " (known addresses disagree)";
    }
    c.email = local_part(p, person) + "@" + domain;
    c.label = c.confidence >= 0.7 ? "high" : c.confidence >= 0.3 ? "medium" : "low";
    c.pattern = p;
    c.status = "guessed";
    r.candidates.push_back(c);
  }
  if (person.initial_only)
    notes.push_back(
        "only a last initial is known: patterns that need the full last name (first.last, flast, ...) are left out. "
        "Get the full name from their public profile first.");
  if (!found_in.empty()) {
    const std::string found = vove::strip(vove::lower(found_in));
    const std::string tail = "@" + domain;
    if (!is_email(found) || found.size() < tail.size() || found.compare(found.size() - tail.size(), tail.size(), tail) != 0)
      throw EmailError("--found must be an address at " + domain);
    if (found_source.rfind("http://", 0) != 0 && found_source.rfind("https://", 0) != 0)
      throw EmailError("--found needs --found-source: the public URL where the address is published");
    r.candidates.erase(std::remove_if(r.candidates.begin(), r.candidates.end(),
                                      [&](const Cand& c) { return c.email == found; }),
                       r.candidates.end());
    const std::vector<std::string> fits = patterns_for(name, found);
    Cand pub{found, fits.empty() ? "published" : fits[0], 1.0, "published", "published", "published at " + found_source};
    r.candidates.insert(r.candidates.begin(), pub);
  }
  std::stable_sort(r.candidates.begin(), r.candidates.end(), [](const Cand& a, const Cand& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.email < b.email;
  });
  std::vector<Cand> unique;
  for (const Cand& c : r.candidates)
    if (std::none_of(unique.begin(), unique.end(), [&](const Cand& u) { return u.email == c.email; })) unique.push_back(c);
  r.candidates = unique;
  r.notes = notes;
  return r;
}

std::string render(const Result& r, long long top) {
  std::string out = "Likely addresses for " + r.name + " at " + r.domain + " (guesses ranked by pattern; none is verified):\n";
  const long long n = static_cast<long long>(r.candidates.size());
  const long long k = top >= 0 ? std::min(top, n) : std::max(0LL, n + top);
  for (long long i = 0; i < k; ++i) {
    const Cand& c = r.candidates[static_cast<std::size_t>(i)];
    out += "  " + vove::ljust(c.email, 34) + " " + vove::rjust(vove::fmt_f(c.confidence, 2), 4) + "  " +
           vove::ljust(c.label, 9) + " " + c.why + "\n";
  }
  for (const std::string& note : r.notes) out += "note: " + note + "\n";
  return out + "A guess is a guess: it becomes certain only when the address is published or the person replies.\n";
}

Val to_val(const Result& r) {
  std::vector<Val> cands;
  for (const Cand& c : r.candidates)
    cands.push_back(vove::obj({{"email", Val(c.email)},
                               {"pattern", Val(c.pattern)},
                               {"confidence", Val(c.confidence)},
                               {"label", Val(c.label)},
                               {"status", Val(c.status)},
                               {"why", Val(c.why)}}));
  return vove::obj({{"name", Val(r.name)},
                    {"domain", Val(r.domain)},
                    {"candidates", Val::list(cands)},
                    {"learned", r.learned ? vove::strlist(*r.learned) : Val()},
                    {"notes", vove::strlist(r.notes)}});
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "emails";
  p.description = "Likely work-email addresses, each with a confidence. No mail server is contacted.";
  p.has_subcommand = true;
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  auto required = [](vove::Parser& s, const char* name) -> vove::Arg& {
    vove::Arg& a = s.opt({name});
    a.required = a.required_set = true;
    return a;
  };
  {
    vove::Parser& s = p.sub("guess");
    s.help = "ranked candidates for one person";
    required(s, "--name");
    required(s, "--domain");
    vove::Arg& k = s.opt({"--known"});
    k.action = "append";
    k.def(Val::list());
    k.help = "'First Last <address>' you already know there";
    s.opt({"--found"}).help = "an address you found published on a public page";
    s.opt({"--found-source"}).help = "the URL where it is published";
    vove::Arg& top = s.opt({"--top"});
    top.type = "int";
    top.def(6);
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = p.sub("pattern");
    s.help = "which pattern known addresses use";
    vove::Arg& k = required(s, "--known");
    k.action = "append";
  }
  const Val o = vove::parse_args(p, args);
  const std::string cmd = vove::S(o, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  try {
    std::vector<Known> known;
    const Val k = vove::get(o, "known");
    if (k.is_list())
      for (const Val& e : *k.l) known.push_back(parse_known(vove::pystr(e)));
    if (cmd == "pattern") {
      auto [votes, notes] = learn(known, "");
      std::vector<std::pair<std::string, double>> rows = votes.items;
      std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      for (const auto& [name, score] : rows)
        vove::out(vove::ljust(name, 12) + " fits " + vove::fmt_g(score, 6) + " known address" + (score == 1.0 ? "" : "es") +
                  "\n");
      for (const std::string& n : notes) vove::out("note: " + n + "\n");
      return rows.empty() ? 1 : 0;
    }
    const Result r = guess(vove::S(o, "name"), vove::S(o, "domain"), known, vove::S(o, "found"), vove::S(o, "found_source"));
    if (vove::B(o, "json")) {
      vove::DumpOpts d;
      d.indent = 2;
      vove::out(vove::dumps(to_val(r), d) + "\n");
    } else {
      vove::out(render(r, vove::get(o, "top").i));
    }
    return 0;
  } catch (const EmailError& e) {
    vove::eprint(std::string("error: ") + e.what());
    return 2;
  }
}

}  // namespace vevazizov::roduvi_emails

VEVAZIZOV_REG(reg_connector_emails, "roduvi-connector/emails", vevazizov::roduvi_emails::main);
