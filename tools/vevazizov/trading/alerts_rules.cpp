// Alert rules: the check of one rule, the evaluation that decides what rings
// (once for levels, once a New York day for the other kinds), and the three
// rules of a day-trade plan.
#include <cmath>
#include <cstdio>
#include <set>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts_core.h"

namespace vevazizov::alerts_core {

using vove::Val;

namespace {

// Times here are counted in microseconds, so dividing by this gives the day number and the
// remainder gives the time of day.
constexpr long long DAY_US = 86400000000LL;

// Booleans count as numbers, while numeric text such as "150" does not, so a quoted price fails
// validation.
bool is_number(const Val& v) { return v.kind == Val::INT || v.kind == Val::FLOAT || v.kind == Val::BOOL; }

// Takes minutes since midnight: 955 gives 15 and 55, printed as "15:55".
std::string hm(long long m) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", m / 60, m % 60);
  return buf;
}

// Whole levels lose their decimals, so 150.0 prints as "150" and 150.5 as "150.50".
std::string level_text(double x) {
  if (std::isfinite(x) && x == std::floor(x)) return vove::fmt_f(x, 0);
  return vove::fmt_f(x, 2);
}

}  // namespace

// Throws the twin's error at the first failed check and returns nothing when the rule passes. The
// type is checked first because it decides which other members are required. evaluate_checked
// relies on this having run before it reads the price, pct or time of a rule.
void validate(const Twin& tw, const Val& rule) {
  Val type = vove::dget(rule, "type");
  std::string id = vove::pystr(vove::dget(rule, "id"));
  static const std::set<std::string> TRADER_TYPES = {"above", "below", "stop", "target", "pct_move", "opening_bell"};
  static const std::set<std::string> DAY_TYPES = {"above",    "below",        "stop", "target",
                                                  "pct_move", "opening_bell", "time"};
  const std::set<std::string>& TYPES = tw.day ? DAY_TYPES : TRADER_TYPES;
  if (!type.is_str() || !TYPES.count(type.s)) tw.fail("rule " + id + ": unknown type " + vove::repr(type));
  const std::string& t = type.s;
  // Only the opening bell, and the day-trading tool's time alert, may go without a symbol.
  if (t != "opening_bell" && !(tw.day && t == "time") && !vove::truthy(vove::dget(rule, "symbol")))
    tw.fail("rule " + id + " needs a symbol");
  if ((t == "above" || t == "below" || t == "stop" || t == "target") && !is_number(vove::dget(rule, "price")))
    tw.fail("rule " + id + " needs a numeric price");
  if (t == "pct_move" && !is_number(vove::dget(rule, "pct"))) tw.fail("rule " + id + " needs a numeric pct");
  if (tw.day && t == "time" && !hhmm(vove::dget(rule, "at")))
    tw.fail("rule " + id + " needs \"at\" as a New York time like \"15:55\"");
  // A date is optional, and one that is missing or empty passes. The trading tool does not check
  // the member, and its evaluation does not use it either.
  if (tw.day) {
    Val date = vove::dget(rule, "date");
    if (vove::truthy(date) && !ymd_text(vove::pystr(date))) tw.fail("rule " + id + ": date must be YYYY-MM-DD");
  }
}

// A rule that is not an object gives false, so it goes on to validate and is reported there
// instead of being skipped.
bool twin_only(const Twin& tw, const Val& rule) {
  if (tw.day || !rule.is_dict()) return false;
  Val t = vove::get(rule, "type");
  return t.is_str() && t.s == "time";
}

// A rule without a date applies on every day; one with a date applies only when its text equals
// today's New York date exactly.
bool active(const Val& rule, const std::string& today) {
  Val date = vove::get(rule, "date");
  if (!vove::truthy(date)) return true;
  return vove::pystr(date) == today;
}

// Decides whether a stored ring falls on today's New York day. A full timestamp is read as UTC and
// shifted first: "2024-01-03T02:30:00" with an offset of -5 hours is 21:30 on 2024-01-02, so it
// counts for the 2nd. Text that is not a full timestamp is compared by its first ten characters,
// and an empty record counts as not rung.
bool rang_today(const Val& value, const std::string& today) {
  if (!vove::truthy(value)) return false;
  std::string text = vove::pystr(value);
  std::string piece = vove::cpslice(text, 0, 19);
  if (vove::cplen(piece) == 19 && piece[10] == 'T') {
    if (std::optional<long long> us = vove::fromiso_us(piece)) {
      long long n = *us + (long long)trader_alerts::eastern_offset(*us) * 3600000000LL;
      return trader_alerts::day_iso(floor_div(n, DAY_US)) == today;
    }
  }
  return vove::cpslice(text, 0, 10) == today;
}

// Gives the due time in minutes since midnight in New York. On an early-close day a before_close
// rule moves three hours earlier, so 15:55 (955) becomes 775, which is 12:55. The double modulo
// keeps the result within one day: 02:00 gives -60, which wraps to 1380, or 23:00.
long long ring_time(const Val& rule, const Val& status) {
  long long m = hhmm(vove::get(rule, "at")).value_or(0);
  if (vove::truthy(vove::get(rule, "before_close")) && vove::truthy(vove::get(status, "early_close")))
    return ((m - 180) % 1440 + 1440) % 1440;
  return m;
}

std::pair<Val, Val> evaluate_checked(const Twin& tw, const std::vector<Val>& rules, const Quotes& quotes,
                                     const Val& status, const Val& state, long long now,
                                     std::vector<std::pair<size_t, std::string>>* invalid);

// Passing no list for invalid rules makes the first failing rule throw out of the evaluation.
std::pair<Val, Val> evaluate(const Twin& tw, const std::vector<Val>& rules, const Quotes& quotes, const Val& status,
                             const Val& state, long long now) {
  return evaluate_checked(tw, rules, quotes, status, state, now, nullptr);
}

// Runs the rules in order and returns the hits together with a new state. Level rules stay silent
// for as long as their ring record exists; the other kinds compare the record's New York day with
// today. A rule writes its record only after its hit is added, so a rule that fails leaves neither
// behind.
std::pair<Val, Val> evaluate_checked(const Twin& tw, const std::vector<Val>& rules, const Quotes& quotes,
                                     const Val& status, const Val& state, long long now,
                                     std::vector<std::pair<size_t, std::string>>* invalid) {
  // The trip through JSON makes an independent copy, so the caller's state is not changed by the
  // rings recorded below.
  Val work = vove::truthy(state) ? vove::loads(vove::dumps(state)) : Val::dict();
  if (!work.is_dict()) work = Val::dict();
  // A "rung" of null (or anything but an object) starts an empty ring record.
  if (!work.d->has("rung") || !work.d->get("rung")->is_dict()) work.d->set("rung", Val::dict());
  // Rings are written through this handle and never set back into work, so the returned state
  // depends on both referring to the same dict.
  Val rung = *work.d->get("rung");
  std::string today = vove::S(status, "date");
  std::string ring = trader_alerts::strf(now, true);
  bool open = vove::B(status, "open");
  // With the market closed the quote is only the last price, and the message says so.
  std::string verb = open ? "is" : "last";
  Val hits = Val::list();
  auto hit = [&](const std::string& id, const std::string& sym, const std::string& msg) {
    Val h = Val::dict();
    h.d->set("id", id);
    h.d->set("symbol", sym);
    h.d->set("message", msg);
    hits.l->push_back(h);
  };
  auto rung_of = [&](const std::string& id) { return rung.d->at(id); };

  for (size_t pos = 0; pos < rules.size(); pos++) {
    const Val& rule = rules[pos];
    // This has to come before validate, which would refuse a time rule in the trading tool as an
    // unknown type.
    if (twin_only(tw, rule)) continue;
    try {
      validate(tw, rule);
      std::string type = vove::pystr(vove::dget(rule, "type"));
      // The id is the key of the ring record, so rules with the same id share one record. Without
      // an id it is built from symbol and type, such as "BRK.B-above", or "market-opening_bell"
      // when there is no symbol either.
      std::string id;
      if (vove::truthy(vove::dget(rule, "id")))
        id = vove::pystr(vove::dget(rule, "id"));
      else
        id = vove::pystr(vove::dget(rule, "symbol", Val("market"))) + "-" + type;
      if (tw.day && !active(rule, today)) continue;
      // A target rings like an above rule and a stop like a below rule. The original type is kept
      // for the wording of the message.
      std::string kind = type == "target" ? "above" : type == "stop" ? "below" : type;

      if (kind == "above" || kind == "below" || kind == "pct_move") {
        // get_quotes stores its symbols in upper case, so the rule's symbol must be uppercased to
        // match.
        std::string sym = vove::upper(vove::pystr(vove::dget(rule, "symbol")));
        Val quote;
        for (const auto& [t, q] : quotes.quotes)
          if (t == sym) {
            quote = q;
            break;
          }
        // Without a quote nothing is known about the level, so the rule neither rings nor rearms.
        if (!vove::truthy(quote)) continue;
        double price = vove::to_float(vove::get(quote, "price"));
        if (kind == "pct_move") {
          // The reference is the rule's own ref, then the previous close, then the open. With none
          // of them there is nothing to divide by, and the rule is skipped.
          Val ref = vove::orv(vove::dget(rule, "ref"), vove::orv(vove::dget(quote, "prev_close"), vove::dget(quote, "open")));
          if (!vove::truthy(ref)) continue;
          double rf = vove::to_float(ref);
          // A price of 103 against a reference of 100 gives a move of 3, which rings for a pct of
          // 3 because the threshold itself counts.
          double move = (price / rf - 1) * 100;
          double thr = vove::to_float(vove::dget(rule, "pct"));
          Val dir = vove::dget(rule, "direction");
          // Without a direction both ways count. "up" needs a rise, and any other value is taken
          // as down, which includes no move at all.
          bool dir_ok = !vove::truthy(dir) || (dir.is_str() && dir.s == "up" ? move > 0 : move <= 0);
          // Written as "not at least" so that a NaN move also skips the rule.
          if (!(std::fabs(move) >= thr) || !dir_ok) continue;
          if (rang_today(rung_of(id), today)) continue;
          std::string mv = vove::fmt_f(move, 2);
          if (!mv.empty() && mv[0] != '-') mv = "+" + mv;
          hit(id, sym,
              sym + " moved " + mv + "% to $" + vove::fmt_f(price, 2) + " (from $" + vove::fmt_f(rf, 2) + ").");
          rung.d->set(id, ring);
          continue;
        }
        double level = vove::to_float(vove::dget(rule, "price"));
        // Touching the level is enough: a price equal to it counts as reached in both directions.
        bool reached = kind == "above" ? price >= level : price <= level;
        if (reached) {
          // Unlike the daily kinds, a level that has rung stays silent on later days too, until
          // its record is removed.
          if (rung.d->has(id)) continue;
          std::string word = type;
          if (tw.day && (type == "above" || type == "below")) word = "alert level";
          std::string msg = sym + " " + verb + " $" + vove::fmt_f(price, 2) + (tw.day ? ": " : " is ") +
                            (kind == "above" ? "at or above" : "at or below") + " your " + word + " $" +
                            level_text(level);
          if (vove::truthy(vove::dget(rule, "note"))) msg += " (" + vove::pystr(vove::dget(rule, "note")) + ")";
          hit(id, sym, msg + ".");
          rung.d->set(id, ring);
        } else if (rung.d->has(id) && vove::truthy(vove::dget(rule, "rearm"))) {
          // Once the price is back on the other side of the level, a rule with rearm loses its
          // record and can ring at the next crossing. Without rearm the record stays.
          rung.d->erase(id);
        }
        continue;
      }

      if (kind == "opening_bell") {
        // Rings at the first check that finds the market open, then not again that New York day.
        if (!open || rang_today(rung_of(id), today)) continue;
        std::string msg = "Opening bell: the NYSE is open (" + vove::S(status, "now_new_york") + " New York)";
        if (vove::truthy(vove::get(status, "early_close")))
          msg += ", early close at 1:00 p.m. today, " + vove::S(status, "early_close");
        hit(id, "", msg + ".");
        rung.d->set(id, ring);
        continue;
      }

      // A time alert (the day-trading tool only; validate refuses it in the other).
      long long due = ring_time(rule, status);
      long long n = now + (long long)trader_alerts::eastern_offset(now) * 3600000000LL;
      // What is left after whole days is the New York time of day. At 20:56 UTC with an offset of
      // -5 hours that is 15:56, or 57360000000, which is past a 15:55 alert's 57300000000.
      long long tod = n - floor_div(n, DAY_US) * DAY_US;
      // A check that comes after the due minute still rings, so the alert does not depend on a run
      // at the exact time. A status without an opens value keeps time alerts silent.
      if (!vove::truthy(vove::get(status, "opens")) || tod < due * 60000000LL) continue;
      if (rang_today(rung_of(id), today)) continue;
      std::string sym = vove::truthy(vove::dget(rule, "symbol")) ? vove::upper(vove::pystr(vove::dget(rule, "symbol"))) : "";
      std::string label = vove::truthy(vove::dget(rule, "label")) ? vove::pystr(vove::dget(rule, "label")) : "time alert";
      // Slices by code point rather than by byte, so a label that starts with a multi-byte
      // character is not cut in half.
      label = vove::upper(vove::cpslice(label, 0, 1)) + vove::cpslice(label, 1, (int64_t)vove::cplen(label));
      long long mins = tod / 60000000LL;
      std::string msg = label + ": it is " + hm(mins) + " New York (set for " + hm(due) + ")";
      msg += open ? ", the market closes at " + vove::S(status, "closes") + "." : ", the market has closed.";
      if (!sym.empty())
        msg += " If " + sym + " is still open, close it: trader-broker flatten --symbol " + sym +
               " builds the sell ticket, then viride-diro and your yes.";
      hit(id, sym, msg);
      rung.d->set(id, ring);
    } catch (const trader_alerts::AlertError& e) {
      // With no list to record into, the error goes on to the caller; otherwise the rule's
      // position and text are kept and the loop continues with the next rule. The two handlers
      // below do the same for their types.
      if (!invalid) throw;
      invalid->emplace_back(pos, e.what());
    } catch (const ridovuri_alerts::AlertError& e) {
      if (!invalid) throw;
      invalid->emplace_back(pos, e.what());
    } catch (const vove::PyErr& e) {
      // A rule that is not an object, or a member that is no number.
      if (!invalid) throw;
      invalid->emplace_back(pos, std::string(e.type) + ": " + e.what());
    }
  }
  // Set on every completed evaluation, even when nothing rang.
  work.d->set("last_check", ring);
  return {hits, work};
}

// Builds a stop, a target and a time rule from one plan, in that order, and throws the twin's
// error if the plan lacks a usable symbol, level or time. The ids depend only on the symbol and
// the kind, so a new plan for the same symbol produces the same three ids.
Val rules_from_plan(const Twin& tw, const Val& plan, const Val& flat_by) {
  if (!plan.is_dict() || !vove::truthy(vove::get(plan, "symbol"))) tw.fail("the plan has no symbol (run vedudi-dido first)");
  std::string SYM = vove::upper(vove::pystr(vove::get(plan, "symbol")));
  std::string sym = vove::lower(SYM);
  if (!ticker_ok(SYM)) tw.fail("the plan's symbol " + vove::str_repr(SYM) + " is not a ticker like AAPL or BRK.B");
  Val out = Val::list();
  for (const std::string kind : {"stop", "target"}) {
    Val v = vove::get(plan, kind);
    // A NaN or infinite level would pass a "not at or below 0" test.
    if (!is_number(v) || !(vove::to_float(v) > 0) || !std::isfinite(vove::to_float(v)))
      tw.fail("the plan has no " + kind + " (run vedudi-dido)");
    Val label = vove::get(plan, kind + "_label");
    Val r = Val::dict();
    r.d->set("id", sym + "-plan-" + kind);
    r.d->set("symbol", SYM);
    r.d->set("type", kind);
    r.d->set("price", vove::to_float(v));
    r.d->set("note", "plan " + kind + (vove::truthy(label) ? ": " + vove::pystr(label) : std::string()));
    out.l->push_back(r);
  }
  // The plan's own time wins, then the caller's flat_by, then 15:55.
  Val fb = vove::orv(vove::get(plan, "flat_by"), vove::orv(flat_by, Val("15:55")));
  if (!hhmm(fb)) tw.fail("the plan's flat_by " + vove::repr(fb) + " is not a time like 15:55");
  Val r = Val::dict();
  r.d->set("id", sym + "-flat-by");
  r.d->set("symbol", SYM);
  r.d->set("type", "time");
  r.d->set("at", fb);
  r.d->set("label", "flat by close");
  // This flag lets ring_time move the alert ahead of an early close; the default 15:55 then rings
  // from 12:55.
  r.d->set("before_close", true);
  out.l->push_back(r);
  // Dating all three rules makes active drop them on other days. A plan without a date leaves them
  // in force every day.
  if (vove::truthy(vove::get(plan, "date")))
    for (Val& x : *out.l) x.d->set("date", vove::pystr(vove::get(plan, "date")));
  return out;
}

}  // namespace vevazizov::alerts_core
