// The judges' verdicts: a verdict turned into a winner, weighted totals and a
// reason (the scores outrank the judge's own pick), and "collect", which
// records every decided verdict of the open round or of the final and sets
// the undecidable ones aside for their judges to run again.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_arena/arena.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::arena {

using vove::Val;

namespace {

// A criterion as a number: nothing for a flag, a list, an object, None or a
// text that does not read as a number.
std::optional<double> criterion(const Val& v) {
  // An integer that carries text in s is read from that text and not from i. One too large for a
  // double becomes an infinity here, which weighted_total then refuses.
  if (v.is_int()) return v.s.empty() ? static_cast<double>(v.i) : std::strtod(v.s.c_str(), nullptr);
  if (v.is_float()) return v.f;
  if (v.is_str()) {
    try {
      return vevazizov::master::py_float(v.s);
    } catch (const vove::PyErr& e) {
      // Only a text that does not read as a number means "no value"; other runtime errors go on to
      // the caller.
      if (e.type != "ValueError") throw;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Tie-breaker value for one side. Unlike weighted_total it takes a flag as 1 or 0, applies no 0 to
// 10 limits, and turns an absent or unreadable entry into 0 instead of giving up.
double raw_correctness(const Val& side) {
  Val v = vove::get(side, "correctness");
  if (v.is_bool()) return v.b ? 1.0 : 0.0;
  std::optional<double> d = criterion(v);
  return d.value_or(0.0);
}

// Length of the side's list, or nothing when the entry is absent or not a list. Nothing is not the
// same as zero: decide skips this tie-breaker unless both sides have a list.
std::optional<long long> standing_count(const Val& standing, const std::string& side) {
  const Val* v = standing.d->get(side);
  if (!v || !v->is_list()) return std::nullopt;
  return static_cast<long long>(v->l->size());
}

// An empty file counts as absent, so it is reported as missing and not as unreadable.
bool present(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A text without usable JSON gives None here; decide then raises ArenaError for it, which the
// callers report as unreadable.
Val read_verdict(const std::string& path) { return extract_json(vove::read_text_utf8(path, true)); }

std::string reason_of(const Val& verdict) {
  Val r = vove::get(verdict, "reason");
  return vove::truthy(r) ? vove::cpslice(vove::pystr(r), 0, 400) : std::string();
}

// Shows "?" for a side whose total is None, which happens when the verdict was settled by the
// judge's pick.
std::string score_text(const Val& scores, const std::string& side) {
  Val v = vove::get(scores, side);
  if (v.is_none()) return "?";
  return vove::fmt_g(v.is_float() ? v.f : static_cast<double>(v.i), 6);
}

std::vector<Result> collect_final(const Val& state, const std::string& run) {
  Val fin = vove::get(state, "final");
  // A final that already has a result yields nothing, so running collect again does not record it
  // twice.
  if (!vove::truthy(fin) || vove::truthy(vove::get(fin, "result"))) return {};
  std::string path = final_out(run);
  if (!present(path)) return {{"final", "missing", ""}};
  Val v = read_verdict(path);
  Decision d;
  try {
    d = decide(v, "x", "y");
  } catch (const ArenaError& e) {
    // Moving the bad file away frees the path: until a judge writes a new verdict there, the next
    // collect reports it as missing.
    vove::os_replace(path, path + ".unreadable");
    return {{"final", "unreadable", e.what()}};
  }
  // The judge knows the two sides only as x and y. The winner "x" is looked up under "X", which
  // holds the contestant's name, for example "champion".
  Val better = item(fin, vove::upper(d.winner));
  std::string x = sitem(fin, "X");
  // Maps the contestants back to their sides: with "baseline" under X, the baseline total comes
  // from x and the champion total from y.
  std::string champion_side = x == "champion" ? "x" : "y";
  std::string baseline_side = x == "baseline" ? "x" : "y";
  Val fixed = vove::get(v, "fixed");
  put(fin, "result",
      sdict({{"better", better},
             {"champion_total", vove::get(d.scores, champion_side)},
             {"baseline_total", vove::get(d.scores, baseline_side)},
             {"reason", Val(reason_of(v))},
             {"fixed", str_list(vove::truthy(fixed) ? fixed : Val::list(), 10)}}));
  // The strip drops the space left at the end when decide gave no reason.
  return {{"final", "recorded", vove::strip(vove::pystr(better) + " is better. " + d.reason)}};
}

std::vector<Result> collect_round(const Val& state, const std::string& run) {
  std::optional<Val> cur = current_round(state);
  if (!cur) return {};
  long long n = as_int(item(*cur, "n"));
  std::vector<Result> out;
  for (const Val& m : lst(item(*cur, "matches"))) {
    // Matches with a winner are passed over, so a second run handles just those still open and its
    // results leave out the earlier ones.
    if (vove::truthy(item(m, "winner"))) continue;
    std::string mid = sitem(m, "id");
    std::string path = verdict_out(run, n, mid);
    if (!present(path)) {
      out.push_back({mid, "missing", ""});
      continue;
    }
    Val v = read_verdict(path);
    Decision d;
    try {
      d = decide(v, sitem(m, "a"), sitem(m, "b"));
    } catch (const ArenaError& e) {
      // One unreadable verdict is set aside and the loop goes on, so it does not hold up the other
      // matches of the round.
      vove::os_replace(path, path + ".unreadable");
      out.push_back({mid, "unreadable", e.what()});
      continue;
    }
    std::string reason = reason_of(v);
    record(state, mid, Val(d.winner), Val(reason), str_list(vove::get(v, "survived"), 10), d.scores, "judge");
    // Taken from the match entry after record has run; before that call the match was still
    // undecided.
    std::string loser = sitem(m, "loser");
    std::string detail = d.winner + " beat " + loser + ", " + score_text(d.scores, d.winner) + " to " +
                         score_text(d.scores, loser);
    if (!d.reason.empty()) detail += ". " + d.reason;
    out.push_back({mid, "recorded", detail});
  }
  return out;
}

}  // namespace

// Folds keys so that " A " and "a" name the same side; if both occur, the later entry wins. The
// argument must be a dict, which the callers check first.
Val lower_keys(const Val& d) {
  Val out = Val::dict();
  for (const auto& kv : d.d->items) out.d->set(vove::lower(vove::strip(kv.first)), kv.second);
  return out;
}

// None unless each weighted criterion is present and a finite number, so one gap makes the whole
// side incomplete and decide falls back to the pick.
Val weighted_total(const Val& side) {
  if (!side.is_dict()) return Val();
  double total = 0;
  for (const Weight& w : WEIGHTS) {
    const Val* entry = side.d->get(std::string(w.criterion));
    if (!entry || entry->is_bool()) return Val();
    std::optional<double> value = criterion(*entry);
    // A score that is not a number at all (NaN, an infinity) is as good as
    // no score: it must not count as a perfect 10.
    if (!value || !std::isfinite(*value)) return Val();
    double x = *value;
    // Limits the score to 0 to 10: 14 counts as 10 and -3 as 0.
    if (!(x < 10)) x = 10;
    if (!(x > 0)) x = 0;
    total += w.weight * x;
  }
  // With a weight of 30, a score of 8 adds 240 to the sum and so 24 to the result.
  double q = total / 10;
  // Rounding by printing and reading back makes equal-looking totals truly equal: 81.231 and
  // 81.234 both become 81.23, and decide treats them as a tie.
  if (std::isfinite(q)) q = std::strtod(vove::fmt_f(q, 2).c_str(), nullptr);
  return Val(q);
}

// Judges may write flags as words, so a text counts as true only for "1", "true" or "yes" in any
// case. "false" and "no" are non-empty texts but must not mark a side as fatal.
bool truthy_word(const Val& v) {
  if (v.is_none()) return false;
  if (v.is_bool()) return v.b;
  if (v.is_int()) return !v.s.empty() || v.i != 0;
  if (v.is_float()) return v.f != 0;
  if (v.is_str()) {
    std::string t = vove::lower(vove::strip(v.s));
    return t == "1" || t == "true" || t == "yes";
  }
  return vove::truthy(v);
}

// Whole words only: "x" is found in "x wins" but not in "xylophone". The name is escaped, so
// punctuation in it is matched literally.
bool word_in(const std::string& name, const std::string& text) {
  const vove::re::Regex& re = vove::re::compile("\\b" + vove::re::escape(name) + "\\b");
  return re.search(vove::to_u32(text)).matched;
}

// Ranks by a one-sided fatal flag, then the totals, then fewer standing entries, then raw
// correctness, then the judge's pick. Raises ArenaError when none of these settles it.
Decision decide(const Val& verdict, const std::string& a, const std::string& b) {
  if (!verdict.is_dict()) throw ArenaError("verdict is not a JSON object");
  Val raw_scores = vove::get(verdict, "scores");
  Val scores = raw_scores.is_dict() ? lower_keys(raw_scores) : Val::dict();
  // The keys were folded to lower case but a and b are looked up as given, so they must already be
  // lower case and trimmed to be found.
  Val sa = scores.d->at(a, Val());
  Val sb = scores.d->at(b, Val());
  Val pick_val = vove::get(verdict, "winner");
  std::string pick_text = vove::truthy(pick_val) ? vove::lower(vove::strip(vove::pystr(pick_val))) : "";
  bool in_a = word_in(a, pick_text), in_b = word_in(b, pick_text);
  // A pick counts only when it names exactly one side; "x is better than y" names both and leaves
  // the pick empty.
  std::string pick = in_a && !in_b ? a : in_b && !in_a ? b : "";
  Val ta = weighted_total(sa), tb = weighted_total(sb);
  Decision d;
  d.scores = sdict({{a, ta}, {b, tb}});
  if (ta.is_float() && tb.is_float()) {
    bool fa = truthy_word(vove::get(sa, "fatal")), fb = truthy_word(vove::get(sb, "fatal"));
    // When both sides are fatal, or neither is, the flag separates nothing and the totals decide.
    if (fa != fb) {
      d.winner = fa ? b : a;
    } else if (ta.f != tb.f) {
      d.winner = ta.f > tb.f ? a : b;
    } else {
      Val standing = vove::get(verdict, "standing");
      Val folded = standing.is_dict() ? lower_keys(standing) : Val::dict();
      std::optional<long long> na = standing_count(folded, a), nb = standing_count(folded, b);
      double ca = raw_correctness(sa), cb = raw_correctness(sb);
      // Fewer entries win: 1 against 3 goes to the side with 1.
      if (na && nb && *na != *nb)
        d.winner = *na < *nb ? a : b;
      else if (ca != cb)
        d.winner = ca > cb ? a : b;
      else if (!pick.empty())
        d.winner = pick;
      else
        throw ArenaError("exact tie and the judge did not pick a winner");
    }
    if (!pick.empty() && pick != d.winner)
      d.reason = "judge picked " + pick + " but its own scores favour " + d.winner + ", so the scores win";
    return d;
  }
  if (pick.empty()) throw ArenaError("verdict has neither complete scores nor a clear winner");
  d.winner = pick;
  d.reason = "scores incomplete, used the judge's pick";
  return d;
}

// Tries the whole text first, then the span from the first "{" to the last "}", so 'Result:
// {"winner": "x"} done' still parses. A stray brace in the surrounding prose widens the span and
// can make the result None.
Val extract_json(const std::string& text) {
  std::string t = vove::strip(text);
  try {
    return vove::loads(t);
  } catch (const vove::JSONDecodeError&) {
  }
  size_t open = t.find('{'), close = t.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return Val();
  try {
    return vove::loads(t.substr(open, close - open + 1));
  } catch (const vove::JSONDecodeError&) {
    return Val();
  }
}

// Anything but a list gives an empty list; entries past the limit are dropped.
Val str_list(const Val& v, std::size_t limit) {
  std::vector<std::string> out;
  if (v.is_list())
    for (const Val& x : *v.l) {
      if (out.size() >= limit) break;
      out.push_back(vove::pystr(x));
    }
  return vove::strlist(out);
}

std::vector<Result> collect(const Val& state) {
  std::string run = sitem(state, "dir");
  if (vove::truthy(item(state, "champion"))) return collect_final(state, run);
  return collect_round(state, run);
}

int cmd_collect(const Val& args) {
  Loaded held = load_state_for_update(args);
  Val& state = held.state;
  std::vector<Result> results = collect(state);
  // Saved before any output and before the exit status is chosen, so verdicts that were recorded
  // stay recorded even when others are missing.
  save_state(state);
  if (results.empty()) {
    vove::print(vove::control_escape_text("nothing to collect. " + cmd({"next"})));
    return 0;
  }
  size_t unresolved = 0;
  std::string t;
  for (const Result& r : results) {
    t += "  " + vove::ljust(r.match, 10) + " " + vove::ljust(r.outcome, 10) + " " + r.detail + "\n";
    if (r.outcome != "recorded") ++unresolved;
  }
  std::optional<Val> cur = current_round(state);
  if (cur) {
    // Counts all decided matches of the round, not just this run's: two earlier and one new of
    // four print "3 of 4".
    long long won = 0;
    Val matches = item(*cur, "matches");
    for (const Val& m : lst(matches))
      if (vove::truthy(item(m, "winner"))) ++won;
    t += "round " + sitem(*cur, "n") + ": " + std::to_string(won) + " of " + std::to_string(len(matches)) +
         " match(es) recorded\n";
  }
  if (unresolved > 0) {
    t += std::to_string(unresolved) + " verdict(s) missing or unreadable. Re-run those judges: " + cmd({"next"}) +
         "\n";
    vove::out(vove::control_escape_text(t));
    // A non-zero status tells a calling script that some judges must run again.
    return 1;
  }
  t += "then: " + cmd({"next"}) + "\n";
  vove::out(vove::control_escape_text(t));
  return 0;
}

}  // namespace vevazizov::arena
