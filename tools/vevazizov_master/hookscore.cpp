// master-virality/hookscore: each hook's five checks, dealbreakers, overall
// score and verdict, the formula it follows from the skill's library, and where
// its payoff first shows; as a report, a ranking or JSON.
#include <sys/stat.h>

#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_hookscore {

using vove::Val;

// Scores short video hooks taken from --hook, a file or stdin. Each hook goes through analyse,
// which joins run_hook's checks, score and verdict with the library formula that classify picks
// and the money or figure that payoff finds. The resulting Analysis is printed as one report, a
// ranking of several, or JSON. The library is read once through formulas() and shared by classify
// and the listing. The exit status tells a calling script whether at least one hook reached
// STRONG.
const char* const MONEY_RE =
    "[$\xc2\xa3\xe2\x82\xac]\\s?\\d[\\d,.]*(?:\\s?(?:k|m|b|bn)\\b|\\s(?:million|billion|thousand|grand)\\b)?|"
    "\\b\\d[\\d,.]*\\s?(?:k\\s|m\\s)?(?:dollars|bucks|grand|euros|pounds)\\b|"
    "\\b(?:a|one|two|three|four|five|six|seven|eight|nine|ten|twenty|fifty|hundred)\\s+(?:grand|thousand "
    "dollars|million dollars|hundred dollars|bucks|dollars)\\b";
// The unit after the digits is optional, so a bare year or count is a figure too. It also finds
// the digits inside a sum of money: in "$500" it starts at the 5, one place after MONEY_RE's
// match.
const char* const FIGURE_RE =
    "\\b\\d[\\d,.]*\\s?(?:%|x\\b|k\\b|m\\b)?|\\b(?:two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|"
    "fifteen|twenty|thirty|forty|fifty|sixty|ninety|hundred|thousand|million|billion|half|double|triple|twice)\\b";

// Everything the renderers and to_val need for one hook, so that neither scores again. The overall
// score is already rounded, while the scores in checks stay as run_hook gave them and are rounded
// on output.
struct Analysis {
  std::string hook;
  std::map<std::string, Check> checks;
  std::string weakest;
  std::vector<std::string> flags;
  double score = 0;
  std::string verdict;
  // The object built by classify; its id is null and matched is 0 when no formula fits.
  Val formula;
  // The object built by payoff; kind, token and word are null when status is MISSING.
  Val payoff;
};

// Loaded on first use and kept to the end of the run (never destroyed).
std::vector<Val>& formulas() {
  // Stays null until the whole library has loaded and its patterns have compiled. If either step
  // throws, nothing half-built is kept and the next call tries again.
  static std::vector<Val>* loaded = nullptr;
  if (loaded) return *loaded;
  const Val lib = master::load_hooks();
  std::vector<Val> list = master::iterate(vove::get(lib, "hooks"));
  // Compiling each pattern here makes a bad one fail at load, before a hook has been classified.
  for (const Val& f : list)
    for (const Val& pat : master::iterate(vove::get(f, "match")))
      vove::re::compile(master::re_text(pat), vove::re::IGNORECASE);
  loaded = new std::vector<Val>(std::move(list));
  return *loaded;
}

// Picks the formula with the most patterns found in the text. A pattern counts once however often
// it occurs. With hits of 1, 2 and 2 the second formula wins, since a later one must beat the best
// and not just equal it. Library order therefore settles ties.
Val classify(const std::string& text) {
  const std::vector<uint32_t> cps = vove::to_u32(text);
  // Points into the vector held by formulas(), so that vector must not be changed while the loop
  // runs.
  const Val* best = nullptr;
  int64_t best_hits = 0;
  for (const Val& f : formulas()) {
    int64_t hits = 0;
    for (const Val& pat : master::iterate(vove::get(f, "match")))
      if (vove::re::compile(master::re_text(pat), vove::re::IGNORECASE).search(cps).matched) ++hits;
    if (hits > best_hits) best = &f, best_hits = hits;
  }
  // best_hits starts at 0 and must be exceeded, so a formula with no hit is not chosen and best
  // can still be null here.
  if (!best)
    return vove::obj({{"id", Val()}, {"name", Val("Unclassified")}, {"matched", Val(0)}, {"payoff_first", Val(false)}});
  return vove::obj({{"id", vove::get(*best, "id")},
                    {"name", vove::get(*best, "name")},
                    {"matched", Val(best_hits)},
                    {"payoff_first", vove::get(*best, "payoff_first", Val(false))}});
}

Val payoff(const std::string& text) {
  const std::vector<uint32_t> cps = vove::to_u32(text);
  const vove::re::Match m = vove::re::compile(MONEY_RE, vove::re::IGNORECASE).search(cps);
  const vove::re::Match f = vove::re::compile(FIGURE_RE, vove::re::IGNORECASE).search(cps);
  if (!m.matched && !f.matched)
    return vove::obj({{"kind", Val()}, {"token", Val()}, {"word", Val()}, {"status", Val("MISSING")}});
  const vove::re::Match& first = (m.matched && (!f.matched || m.start() <= f.start())) ? m : f;
  // The search ran over code points, so its offset has to cut the text with cpslice; a byte cut
  // would land wrongly after an accented letter or emoji. Leading spaces add no word.
  const int64_t word = 1 + int64_t(vove::split_ws(vove::cpslice(text, 0, first.start())).size());
  return vove::obj({{"kind", Val(m.matched ? "money" : "number")},
                    {"token", Val(vove::strip(m.matched ? m.group(0) : f.group(0)))},
                    {"word", Val(word)},
                    {"status", Val(word <= 8 ? "LEADS" : "LATE")}});
}

// The untrimmed text goes to the scoring, formula and payoff steps; only the stored hook is
// stripped.
Analysis analyse(const std::string& text) {
  Analysis a;
  HookRun r = run_hook(text);
  // Has to come before the moves below, which empty the parts of r that it may read.
  a.weakest = weakest_of(r, CHECKS);
  a.checks = std::move(r.checks);
  a.flags = std::move(r.dealbreakers);
  a.verdict = std::move(r.verdict);
  a.formula = classify(text);
  a.hook = vove::strip(text);
  a.score = round1(r.score);
  a.payoff = payoff(text);
  return a;
}

std::string payoff_line(const Val& payoff) {
  const std::string status = vove::S(payoff, "status");
  // Returns before kind, token and word are read, because they are null in this state.
  if (status == "MISSING")
    return "MISSING  no money and no number. Lead with what the viewer gets, or ask for the real figure";
  const std::string phrase =
      std::string(vove::S(payoff, "kind") == "money" ? "money (" : "a number (") + vove::S(payoff, "token") + ")";
  const std::string word = std::to_string(vove::to_int(vove::get(payoff, "word", Val(0))));
  if (status == "LEADS") return "LEADS    " + phrase + " at word " + word;
  return "LATE     " + phrase + " at word " + word + ". Move it into the first " + std::to_string(8) + " words";
}

Val to_val(const Analysis& a) {
  Val checks = Val::dict();
  // Going through CHECKS keeps the properties in their set order, where the map would give them
  // alphabetically. at() throws if run_hook left one of them out.
  for (const std::string name : CHECKS) {
    const auto& [score, detail] = a.checks.at(name);
    checks.d->set(name, vove::obj({{"score", Val(round1(score))}, {"detail", Val(detail)}}));
  }
  return vove::obj({{"hook", Val(a.hook)},
                    {"checks", checks},
                    {"weakest", Val(a.weakest)},
                    {"flags", vove::strlist(a.flags)},
                    {"score", Val(a.score)},
                    {"verdict", Val(a.verdict)},
                    {"formula", a.formula},
                    {"payoff", a.payoff}});
}

namespace {

// Five places hold the widest expected score, "100.0", so 7.5 becomes "  7.5" and the columns line
// up.
std::string f51(double x) { return vove::rjust(vove::fmt_f(x, 1), 5); }

int64_t matched_of(const Val& formula) {
  const Val m = vove::get(formula, "matched", Val(0));
  // The default above covers a missing key; this covers a key that is present but null.
  return m.is_none() ? 0 : vove::to_int(m);
}

}  // namespace

void render_one(const Analysis& a) {
  vove::print("");
  vove::print("HOOK SCORE");
  vove::print(vove::control_escape_text(std::string(62, '=')));
  vove::print(vove::control_escape_text("  \"" + a.hook + "\""));
  vove::print("");
  for (const std::string name : CHECKS) {
    const double s = round1(a.checks.at(name).first);
    vove::print(vove::control_escape_text("  " + vove::ljust(name, 13) + " " + bar(s, 24) + " " + f51(s)));
    // Sixteen spaces are the two of indent, the 13 of the name column and one gap, which puts the
    // detail under the bar.
    vove::print(vove::control_escape_text(std::string(16, ' ') + a.checks.at(name).second));
  }
  vove::print(vove::control_escape_text(std::string(62, '-')));
  vove::print(vove::control_escape_text("  " + vove::ljust("HOOK SCORE", 13) + " " + bar(a.score, 24) + " " + f51(a.score) + "   " + a.verdict));
  const int64_t n = matched_of(a.formula);
  std::string line = "  " + vove::ljust("FORMULA", 13) + " " + vove::pystr(vove::get(a.formula, "name"));
  if (n != 0)
    line += "  (" + std::to_string(n) + " pattern" + (n == 1 ? "" : "s") + " matched)";
  else
    line += "  (no formula matched; that is usually a summary, not a hook)";
  vove::print(vove::control_escape_text(line));
  vove::print(vove::control_escape_text("  " + vove::ljust("PAYOFF", 13) + " " + payoff_line(a.payoff)));
  for (const std::string& f : a.flags) {
    vove::print("");
    vove::print(vove::control_escape_text("  DEALBREAKER  " + f));
  }
  if (a.verdict != "STRONG") {
    vove::print("");
    vove::print(vove::control_escape_text("  Weakest property: " + a.weakest + ". Fix that one and re-run."));
  }
  vove::print("");
}

// Takes its own copy, so sorting leaves the caller's results in input order. Hooks with equal
// rounded scores keep the order they were given in.
void render_table(std::vector<Analysis> results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const Analysis& l, const Analysis& r) { return l.score > r.score; });
  vove::print("");
  vove::print("HOOK RANKING");
  vove::print(vove::control_escape_text(std::string(78, '=')));
  for (size_t r = 0; r < results.size(); ++r) {
    const Analysis& a = results[r];
    vove::print(vove::control_escape_text(std::string(r == 0 ? "->" : "  ") + " " + f51(a.score) + " " + vove::ljust(a.verdict, 7) + " " +
                shown(a.hook, 62)));
    // The weakest name is used as a key into checks, so it must be one of the names stored there
    // or at() throws.
    vove::print(vove::control_escape_text("        " + vove::pystr(vove::get(a.formula, "name")) + " \xc2\xb7 payoff " + vove::S(a.payoff, "status") +
                " \xc2\xb7 weakest " + a.weakest + " (" + vove::fmt_f(round1(a.checks.at(a.weakest).first), 0) + ")"));
    for (const std::string& f : a.flags) vove::print(vove::control_escape_text("        dealbreaker: " + f));
  }
  vove::print("");
  vove::print("Shoot the top one. If the top one is under 50, none of these is the hook yet.");
  vove::print("");
}

void render_list() {
  vove::print("");
  // The 26 is part of the literal heading, so a change in the number of library entries has to be
  // made here as well.
  vove::print("26 HOOK FORMULAS  (P = payoff-first)");
  vove::print(vove::control_escape_text(std::string(78, '=')));
  for (const Val& f : formulas()) {
    vove::print(vove::control_escape_text(std::string("  ") + (vove::truthy(vove::get(f, "payoff_first")) ? "P" : " ") + " " +
                vove::ljust(vove::pystr(vove::get(f, "name")), 22) + " " +
                vove::ljust(vove::pystr(vove::get(f, "on_screen")), 28) + " " + vove::pystr(vove::get(f, "source"))));
    vove::print(vove::control_escape_text("     " + vove::pystr(vove::get(f, "example"))));
  }
  vove::print("");
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "hookscore";
  p.description = "Score short-form hooks on five calibrated properties and name the formula.";
  p.epilog = "Exit 0 when the best hook is STRONG, 1 when none is yet, 2 on bad input.";
  vove::Arg& input = p.pos("input");
  input.nargs = "?";
  input.help = "file with one hook per line, or - for stdin";
  vove::Arg& hook = p.opt({"--hook"});
  hook.action = "append";
  hook.help = "a hook to score (repeatable)";
  p.opt({"--json"}).store_true().help = "machine-readable output";
  p.opt({"--list"}).store_true().help = "print the formula library and exit";
  const Val a = vove::parse_args(p, args);

  // Handled before the hooks are gathered, so the library can be listed without any input.
  if (vove::B(a, "list")) {
    if (vove::B(a, "json")) {
      yt::print_json(Val::list(formulas()), 1, true);
    } else {
      render_list();
    }
    return 0;
  }
  std::vector<std::string> hooks;
  const Val given = vove::get(a, "hook");
  // Hooks given by option take the place of the input argument, which is then not read. If all of
  // them are blank the run ends with "nothing to score" and does not turn to the file.
  if (given.is_list() && !given.l->empty()) {
    for (const Val& h : *given.l)
      if (!vove::strip(h.s).empty()) hooks.push_back(h.s);
  } else {
    const std::string src = vove::S(a, "input");
    if (src.empty()) {
      master::print_help_stderr(p);
      return 2;
    }
    std::string text;
    if (src == "-") {
      text = master::read_stdin_text();
    } else {
      struct stat st;
      // Checked first so that a missing file gives a short message and status 2.
      if (::stat(src.c_str(), &st) != 0) {
        vove::eprint("no such file: " + src);
        return 2;
      }
      text = vove::read_text(src);
    }
    for (const std::string& line : vove::splitlines(text)) {
      const std::string s = vove::strip(line);
      // In a file or on stdin, blank lines and lines whose first visible character is # are
      // skipped. A hook that starts with # can still be given through --hook.
      if (!s.empty() && !vove::starts(master::lstrip_ws(line), "#")) hooks.push_back(s);
    }
  }
  if (hooks.empty()) {
    vove::eprint("nothing to score");
    return 2;
  }
  std::vector<Analysis> results;
  for (const std::string& h : hooks) results.push_back(analyse(h));
  bool strong = false;
  for (const Analysis& r : results) strong = strong || r.verdict == "STRONG";
  if (vove::B(a, "json")) {
    Val out;
    // One hook gives a bare object and several give an array in input order, so a reader of the
    // JSON must accept both shapes.
    if (results.size() == 1) {
      out = to_val(results[0]);
    } else {
      out = Val::list();
      for (const Analysis& r : results) out.l->push_back(to_val(r));
    }
    yt::print_json(out, 2);
  } else if (results.size() == 1) {
    render_one(results[0]);
  } else {
    render_table(results);
  }
  // One STRONG hook among several is enough for status 0; status 2 is returned earlier, when there
  // is nothing to score.
  return strong ? 0 : 1;
}

}  // namespace vevazizov::master_hookscore

VEVAZIZOV_REG(reg_master_hookscore, "master-virality/hookscore", vevazizov::master_hookscore::main);
