// roduvi-resume/ats: the command line (score, compare, trace, terms) and the
// truth check of a rewrite: did it invent numbers or skills.
#include <sys/stat.h>

#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/jobs/ats_chars.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_resume {

using vove::Val;

namespace {

// Runs the score, compare, trace and terms commands and checks a rewritten resume against its
// original. main() parses the arguments and passes them to run(), which loads the term list first
// and then reads the documents the command needs. trace() builds one result that is either dumped
// as JSON or turned into text by render_trace(). Its "clean" flag decides the exit code of compare
// and trace, 0 or 1, while 2 stands for a missing command or an AtsError.
std::string ascii_lower_s(const std::u32string& w) {
  std::u32string l = w;
  for (char32_t& c : l)
    if (c >= 'A' && c <= 'Z') c += 32;
  return to_s(l);
}

// These characters end a clause in trace(), and the word after one is treated as a first word
// again. 0xB7 is the middle dot.
bool is_sep(char32_t c) { return c == U'!' || c == U'.' || c == U':' || c == U'?' || c == U'|' || c == 0xB7; }

}  // namespace

// ---- the truth check ----

Val trace(const std::u32string& before, const std::u32string& after, const std::vector<Term>& terms,
          const std::u32string& facts) {
  // The newline keeps the end of the original from joining the start of the facts: "10" and "20"
  // must not become "1020".
  const std::u32string allowed = before + U"\n" + facts;

  const std::set<std::string> allowed_nums = numbers(allowed);
  std::vector<std::string> inv_nums;
  for (const std::string& x : numbers(after))
    if (!allowed_nums.count(x)) inv_nums.push_back(x);
  // The numbers come out of a set in byte order, and the stable sort puts shorter ones first while
  // keeping that order among equals. "100", "25", "7" becomes "7", "25", "100".
  std::stable_sort(inv_nums.begin(), inv_nums.end(),
                   [](const std::string& a, const std::string& b) { return vove::cplen(a) < vove::cplen(b); });

  // Terms are compared by their index in the term list, not by the words found, so another wording
  // that resolves to the same term is not reported as invented.
  std::set<int> in_allowed, in_after;
  for (const Span& s : find_spans(allowed, terms)) in_allowed.insert(s.term);
  for (const Span& s : find_spans(after, terms)) in_after.insert(s.term);
  std::vector<std::string> inv_terms;
  for (int t : in_after)
    if (!in_allowed.count(t)) inv_terms.push_back(terms[static_cast<std::size_t>(t)].name);
  std::sort(inv_terms.begin(), inv_terms.end());

  // Every word of the original and the facts, in ASCII lower case and without closing dots or
  // apostrophes. Capitalized words of the rewrite are looked up here, so both sides must be
  // normalized alike.
  std::set<std::string> known;
  for (const auto& tok : tokens(quote_norm(allowed), U"'+#.-"))
    known.insert(ascii_lower_s(ustrip_c(tok.second, U".'", false, true)));

  // Collects capitalized words that neither the original nor the facts contain, in order of first
  // appearance. Section headings are skipped, and bullet marks or hashes are removed before a line
  // is split into clauses.
  std::vector<std::string> names;
  for (const std::u32string& line : ulines(quote_norm(after))) {
    if (!section_of(line).empty()) continue;
    std::u32string text;
    if (!bullet(line, text)) text = strip_hashes(ustrip(line));
    // Half-open ranges of the known terms in this line. Words inside them are left out below
    // because invented_terms already judges them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const Span& s : find_spans(text, terms)) ranges.emplace_back(s.start, s.end);
    // The loop has no step of its own: i moves one past a separator, or to j at the end of a
    // clause.
    for (std::size_t i = 0; i < text.size();) {
      if (is_sep(text[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < text.size() && !is_sep(text[j])) ++j;
      const std::u32string clause = text.substr(i, j - i);
      const auto toks = tokens(clause, U"'+#-");
      for (std::size_t k = 0; k < toks.size(); ++k) {
        // Token offsets count from the start of the clause, while the ranges count from the start
        // of the line. A token at 4 in a clause that begins at 10 is checked as position 14.
        const std::uint64_t pos = i + toks[k].first;
        if (std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return r.first <= pos && pos < r.second; }))
          continue;
        const std::u32string word = ustrip_c(toks[k].second, U"'", false, true);
        const std::string key = ascii_lower_s(word);
        // A clause's first word is often capitalized only because of its place, so known verbs and
        // words in "ed", such as "Reduced", are passed over there. The length test keeps
        // key.size() - 2 from wrapping below zero.
        if (k == 0 && (strong_verbs().count(key) || weak_verbs().count(key) ||
                       (word.size() >= 2 && key.compare(key.size() - 2, 2, "ed") == 0)))
          continue;
        // Only words that begin with an ASCII capital are considered. The empty case must come
        // first, since a token made of apostrophes alone has nothing left after stripping.
        if (word.empty() || word[0] < U'A' || word[0] > U'Z') continue;
        // The second lookup drops a trailing s, so "Dashboards" passes when the original has
        // "dashboard".
        if (known.count(key) || known.count(to_s(ustrip_c(to_u(key), U"s", false, true)))) continue;
        const std::string w = to_s(word);
        if (std::find(names.begin(), names.end(), w) == names.end()) names.push_back(w);
      }
      i = j;
    }
  }

  auto strs = [](const std::vector<std::string>& v) {
    std::vector<Val> out;
    for (const auto& s : v) out.emplace_back(s);
    return Val::list(out);
  };
  // New names do not affect "clean". They are hints for a person to look at, and a rewrite that
  // has some can still exit with 0.
  return vove::obj({{"invented_numbers", strs(inv_nums)},
                    {"invented_terms", strs(inv_terms)},
                    {"new_names", strs(names)},
                    {"clean", Val(inv_nums.empty() && inv_terms.empty())}});
}

std::string render_trace(const Val& r) {
  auto texts = [&](const char* key) {
    std::vector<std::string> v;
    for (const Val& x : vove::iter(vove::get(r, key))) v.push_back(vove::pystr(x));
    return v;
  };
  std::vector<std::string> lines;
  if (vove::B(r, "clean")) {
    lines.emplace_back("Truth check: CLEAN. Every number and skill in the rewrite is in the original.");
  } else {
    lines.emplace_back(
        "Truth check: INVENTED content. Remove it or confirm it with the user and add it to the original first.");
    if (const auto n = texts("invented_numbers"); !n.empty())
      lines.push_back("  numbers not in the original: " + vove::join(n, ", "));
    if (const auto t = texts("invented_terms"); !t.empty())
      lines.push_back("  skills or terms not in the original: " + vove::join(t, ", "));
  }
  // Printed for a clean result as well, because these words never count as invented.
  if (const auto n = texts("new_names"); !n.empty())
    lines.push_back("  new capitalized words to double-check: " + vove::join(n, ", "));
  return vove::join(lines, "\n");
}

// ---- the command line ----

std::u32string read_doc(const Val& path) {
  // A missing path and a missing file both become AtsError here, which main() reports with exit
  // code 2.
  if (!vove::truthy(path)) throw AtsError("no file at " + vove::pystr(path));
  const std::string p = vove::pystr(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) throw AtsError("no file at " + p);
  return to_u(vove::read_text(p, false, false));
}

namespace {

// Without a date, the year is the first four characters of today's ISO date. A given date must
// split into exactly three parts: "2024-05" has two and raises the error for a missing day.
long long year_of(const Val& today) {
  if (!vove::truthy(today)) return *vove::py_int(vove::today_iso().substr(0, 4));
  std::vector<long long> n;
  for (const std::string& piece : vove::split(vove::pystr(today), "-")) n.push_back(py_int_u(to_u(piece)));
  if (n.size() == 1) throw vove::PyErr("TypeError", "function missing required argument 'month' (pos 2)");
  if (n.size() == 2) throw vove::PyErr("TypeError", "function missing required argument 'day' (pos 3)");
  if (n.size() > 3)
    throw vove::PyErr("TypeError", "function takes at most 3 arguments (" + std::to_string(n.size()) + " given)");
  // Called only to check the date; the result is dropped and just the year is returned.
  vove::py_date(n[0], n[1], n[2]);
  return n[0];
}

std::string json_text(const Val& v) {
  vove::DumpOpts d;
  d.indent = 2;
  return vove::dumps(v, d);
}

int run(const std::string& cmd, const Val& o, const vove::Parser& p) {
  (void)p;
  // Loaded before the command is chosen, so a problem with the extra terms file stops every
  // command. Each subcommand therefore has to define --terms.
  const std::vector<Term> terms = load_terms(vevazizov::skill_file("terms.json"), vove::get(o, "terms"));
  const bool json = vove::B(o, "json");
  if (cmd == "score") {
    const long long year = year_of(vove::get(o, "today"));
    const std::u32string resume = read_doc(vove::get(o, "resume"));
    const std::u32string jd = read_doc(vove::get(o, "jd"));
    const Val r = score(resume, jd, terms, true, year);
    // The reports quote the documents' lines and names (JSON is escaped already).
    vove::print(json ? json_text(r) : vove::control_escape_text(render(r, vove::basename(vove::S(o, "resume")))));
    return 0;
  }
  if (cmd == "compare") {
    const std::u32string before = read_doc(vove::get(o, "before"));
    const std::u32string after = read_doc(vove::get(o, "after"));
    // Facts are optional, and without them the rewrite is checked against the original alone.
    const std::u32string facts = vove::truthy(vove::get(o, "facts")) ? read_doc(vove::get(o, "facts")) : U"";
    const std::u32string jd = read_doc(vove::get(o, "jd"));
    // Both versions get the same posting, terms, flag and year, so a difference in score comes
    // from the text alone.
    const Val b = score(before, jd, terms, false, 0);
    const Val a = score(after, jd, terms, false, 0);
    const Val t = trace(before, after, terms, facts);
    if (json) {
      vove::print(json_text(vove::obj({{"before", *at(b, "score")},
                                       {"after", *at(a, "score")},
                                       {"before_parts", *at(b, "parts")},
                                       {"after_parts", *at(a, "parts")},
                                       {"trace", t}})));
    } else {
      vove::print("Before " + vove::pystr(*at(b, "score")) + " -> after " + vove::pystr(*at(a, "score")));
      for (const char* k : {"R", "P", "B", "S"})
        vove::print(std::string("  ") + k + "  " + vove::fmt_f(at(*at(b, "parts"), k)->f, 2) + " -> " +
                    vove::fmt_f(at(*at(a, "parts"), k)->f, 2));
      vove::print("");
      vove::print(vove::control_escape_text(render_trace(t)));
      vove::print("");
      vove::print(vove::control_escape_text(render(a, vove::basename(vove::S(o, "after")))));
    }
    // The exit code follows the truth check, not the score: a rewrite that scores lower but
    // invents nothing still returns 0.
    return vove::truthy(*at(t, "clean")) ? 0 : 1;
  }
  if (cmd == "trace") {
    const std::u32string facts = vove::truthy(vove::get(o, "facts")) ? read_doc(vove::get(o, "facts")) : U"";
    const std::u32string before = read_doc(vove::get(o, "before"));
    const std::u32string after = read_doc(vove::get(o, "after"));
    const Val t = trace(before, after, terms, facts);
    vove::print(json ? json_text(t) : vove::control_escape_text(render_trace(t)));
    return vove::truthy(*at(t, "clean")) ? 0 : 1;
  }
  // terms
  const Reqs reqs = requirements(read_doc(vove::get(o, "jd")), terms);
  if (json) {
    // The JSON keeps each requirement line with its section and its groups. "choice" tells whether
    // a group's terms are alternatives.
    Val doc = Val::dict();
    for (const auto& [key, list] : {std::pair<const char*, const std::vector<ReqLine>*>{"must", &reqs.must},
                                    {"preferred", &reqs.preferred}}) {
      std::vector<Val> lines;
      for (const ReqLine& l : *list) {
        std::vector<Val> groups;
        for (const Group& g : l.groups) {
          std::vector<Val> names;
          for (int t : g.terms) names.emplace_back(terms[static_cast<std::size_t>(t)].name);
          groups.push_back(vove::obj({{"choice", Val(g.choice)}, {"terms", Val::list(names)}}));
        }
        lines.push_back(vove::obj({{"line", Val(to_s(l.text))}, {"section", Val(l.section)}, {"groups", Val::list(groups)}}));
      }
      doc.d->set(key, Val::list(lines));
    }
    vove::print(json_text(doc));
    return 0;
  }
  for (const auto& [heading, list] : {std::pair<const char*, const std::vector<ReqLine>*>{"Minimum qualifications", &reqs.must},
                                      {"Preferred and responsibilities", &reqs.preferred}}) {
    vove::print(heading);
    for (const ReqLine& l : *list) {
      std::vector<std::string> entries;
      for (const Group& g : l.groups) {
        // Alternatives print together, as in "(A or B)". Any other group prints its first term
        // only, so it must hold at least one.
        if (g.choice) {
          std::vector<std::string> names;
          for (int t : g.terms) names.push_back(terms[static_cast<std::size_t>(t)].name);
          entries.push_back("(" + vove::join(names, " or ") + ")");
        } else {
          entries.push_back(terms[static_cast<std::size_t>(g.terms[0])].name);
        }
      }
      // A line without any recognized term is still printed, with "none known", so the reader sees
      // that the posting asked for something the term list does not cover.
      vove::print("  - " + vove::control_escape(to_s(l.text)) + "\n      terms: " +
                  vove::control_escape(entries.empty() ? "none known" : vove::join(entries, ", ")));
    }
    vove::print("");
  }
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "ats";
  p.description = "Resume vs job description: a 0-100 match with its formula, and a truth check.";
  p.has_subcommand = true;
  // The command is optional for the parser so that a bare call gets through to the help text
  // below, with exit code 2.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  const char* terms_help = "extra terms JSON (same shape as terms.json)";
  const char* facts_help = "notes the user confirmed (numbers, tools) that the rewrite may use";
  {
    vove::Parser& s = p.sub("score");
    s.help = "score one resume against a job description";
    s.pos("resume");
    {
      vove::Arg& jd = s.opt({"--jd"});
      jd.required = jd.required_set = true;
    }
    s.opt({"--terms"}).help = terms_help;
    s.opt({"--today"}).help = "YYYY-MM-DD, only for the years line (default: the computer's date)";
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = p.sub("compare");
    s.help = "before and after scores plus the truth check";
    s.pos("before");
    s.pos("after");
    {
      vove::Arg& jd = s.opt({"--jd"});
      jd.required = jd.required_set = true;
    }
    s.opt({"--facts"}).help = facts_help;
    s.opt({"--terms"});
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = p.sub("trace");
    s.help = "did the rewrite invent numbers or skills? (exit 1 if so)";
    s.pos("before");
    s.pos("after");
    s.opt({"--facts"});
    s.opt({"--terms"});
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = p.sub("terms");
    s.help = "what the posting asks for, line by line";
    {
      vove::Arg& jd = s.opt({"--jd"});
      jd.required = jd.required_set = true;
    }
    s.opt({"--terms"});
    s.opt({"--json"}).store_true();
  }
  const Val o = vove::parse_args(p, args);
  const std::string cmd = vove::S(o, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "ats")));
    return 2;
  }
  // Only AtsError is turned into a message and code 2. A PyErr, such as the one year_of() throws
  // for an incomplete date, leaves main() uncaught.
  try {
    return run(cmd, o, p);
  } catch (const AtsError& e) {
    vove::eprint("ats: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::roduvi_resume

// Registers main() under the tool name "roduvi-resume/ats".
VEVAZIZOV_REG(reg_ats, "roduvi-resume/ats", vevazizov::roduvi_resume::main);
