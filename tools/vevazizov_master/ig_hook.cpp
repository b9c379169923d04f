// ig-reel/hookscore: the master checks and dealbreakers folded into one reel
// hook score, with a one-hook report, a ranking and JSON.
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::ig_hook {

using master_hookscore::CHECKS;
using master_hookscore::round1;
using vove::Val;

// Also called by ig_swipe for each reel, so a change in scoring here moves the swipe ranking's
// hook scores too.
Run run(const std::string& hook) { return master_hookscore::run_hook(hook); }

// Uses the same CHECKS list as the report and the JSON, so the name it returns can be looked up in
// run.checks.
std::string weakest(const Run& run) { return master_hookscore::weakest_of(run, CHECKS); }

namespace {

// Everything worked out for one hook, so that JSON, report and ranking all read the same values.
// score is the rounded figure; run.score keeps the raw one.
struct P {
  std::string hook;
  Run run;
  double score = 0;
  std::string weakest;
  Val json;
};


}  // namespace

void render_one(const std::string& hook, const Run& run) {
  vove::print("");
  vove::print("HOOK SCORE");
  vove::print(vove::control_escape_text(std::string(62, '=')));
  vove::print(vove::control_escape_text("  \"" + vove::strip(hook) + "\""));
  vove::print("");
  master_hookscore::print_run(run, CHECKS, weakest(run));
}

// Scores every hook first, then picks the output. Returns 2 when there are no hooks and 0 for any
// JSON output; otherwise 0 if the best hook reaches 70, and 1 if not.
int main(const std::vector<std::string>& args) {
  const Val a = master_hookscore::hook_args(args, "Score a Reel hook on five properties.");
  const std::vector<std::string> hooks = master_hookscore::hooks_of(a);
  if (hooks.empty()) return 2;
  std::vector<P> ps;
  for (const std::string& h : hooks) {
    P x;
    x.hook = h;
    x.run = run(h);
    // Rounded once here, so the sort, the printed number and the test against 70 cannot disagree.
    x.score = round1(x.run.score);
    x.weakest = weakest(x.run);
    Val checks = Val::dict();
    // Walking CHECKS fixes the order in which the checks are set. Each name must have an entry in
    // run.checks, since at() does not supply a default.
    for (const std::string name : CHECKS) {
      const auto& [score, note] = x.run.checks.at(name);
      checks.d->set(name, vove::obj({{"score", Val(round1(score))}, {"detail", Val(note)}}));
    }
    x.json = vove::obj({{"hook", Val(h)},
                        {"checks", checks},
                        {"weakest", Val(x.weakest)},
                        {"flags", vove::strlist(x.run.dealbreakers)},
                        {"score", Val(x.score)},
                        {"verdict", Val(x.run.verdict)}});
    ps.push_back(std::move(x));
  }
  if (vove::B(a, "json")) {
    Val out;
    // One hook gives a bare object and several give a list in input order, so a reader of the JSON
    // has to accept both shapes.
    if (ps.size() == 1) {
      out = ps[0].json;
    } else {
      out = Val::list();
      for (const P& x : ps) out.l->push_back(x.json);
    }
    yt::print_json(out, 2);
    return 0;
  }
  // A start below any real score; ps is not empty at this point, so it is always replaced.
  double best = -1e300;
  for (const P& x : ps) best = std::max(best, x.score);
  if (ps.size() == 1) {
    render_one(ps[0].hook, ps[0].run);
  } else {
    std::vector<P> sorted = ps;
    // The stable sort leaves hooks with equal scores in the order they were given, and working on
    // a copy leaves ps as it was.
    std::stable_sort(sorted.begin(), sorted.end(), [](const P& l, const P& r) { return l.score > r.score; });
    vove::print("");
    vove::print("HOOK RANKING");
    vove::print(vove::control_escape_text(std::string(78, '=')));
    for (size_t i = 0; i < sorted.size(); ++i) {
      const P& x = sorted[i];
      // Only the first row gets the arrow; the others get three spaces, so the scores stay in one
      // column.
      vove::print(vove::control_escape_text(std::string(i == 0 ? "-> " : "   ") + vove::rjust(vove::fmt_f(x.score, 1), 5) + " " +
                  vove::ljust(x.run.verdict, 7) + " " + master_hookscore::shown(x.hook, 62)));
      vove::print(vove::control_escape_text("        weakest: " + x.weakest + " (" +
                  vove::fmt_f(round1(x.run.checks.at(x.weakest).first), 0) + ")"));
      for (const std::string& d : x.run.dealbreakers) vove::print(vove::control_escape_text("        dealbreaker: " + d));
    }
    vove::print("");
    vove::print("Shoot the top one. If the top one is under 50, none of these are the hook.");
    vove::print("");
  }
  return best >= 70 ? 0 : 1;
}

}  // namespace vevazizov::ig_hook

VEVAZIZOV_REG(reg_ig_hookscore, "ig-reel/hookscore", vevazizov::ig_hook::main);
