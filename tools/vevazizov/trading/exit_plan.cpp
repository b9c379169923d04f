// ridovuri-exit/exit: the stop, the target and the flat-by time of one long
// day trade, worked out before the entry in exact decimals, printed and saved
// to trader/plan.json; `show` prints the saved plan again.
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"
#include "tools/vevazizov/trading/exit_dec.h"

namespace vevazizov::ridovuri_exit {

using vove::Val;

// What a plan starts from, merged by gather from the flags and, without --symbol, an entry record.
// The Val fields stay None when neither supplies them, so later steps test for None rather than
// for zero.
struct Info {
  std::string symbol, source;
  Val entry, setup, date, time, entry_bar, interval, or_high, or_low, or_minutes;
};

// One parsed --stop or --target. Stops have kind or_mid, or_low, price, pct or atr; targets have r
// or price. The value is empty for the two opening-range kinds alone, so compute may dereference
// it for the others.
struct Rule {
  std::string kind;
  std::optional<Dec> value;
};

// The worked-out prices. Entry, stop and target are in whole cents, and target_r keeps the
// multiple asked for, which cent rounding can part from reward_risk: entry 10.00, stop 9.99 and
// 1.5R give 10.015, rounded to 10.02, so target_r is 1.5 while reward_risk is 2.
struct Comp {
  Dec entry, stop, target, target_r, risk_per_share, reward_risk;
  std::string stop_label, stop_detail, target_label;
};

namespace {

constexpr int64_t HOUR = 3600000000LL, DAY = 86400000000LL;

// A zero counts as given here, unlike with truthy, so an entry of 0 gets as far as compute and is
// refused there with a message about the price.
bool given(const Val& v) { return !v.is_none(); }

// For the terminal as well, what would drive it escaped.
vove::DumpOpts json_opts(bool terminal = false) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = terminal;
  return o;
}

}  // namespace

// Turns a missing file and a parse failure into PlanError, the type main catches and prints.
// `what` names the file's role in the message. An empty path counts as missing.
Val read_json(const std::string& path, const std::string& what) {
  if (path.empty() || !vove::exists(path)) throw PlanError("no " + what + " at " + path);
  std::string text = vove::read_text(path);
  try {
    return vove::loads(text);
  } catch (const vove::PyErr& e) {
    throw PlanError(path + " is not valid JSON: " + e.what());
  }
}

// Starts from the defaults and lets the file replace them key by key. A missing file is fine, but
// one that exists and does not parse stops the plan.
Val read_config(const std::string& path) {
  Val cfg = vove::obj({{"flat_by", Val("15:55")}, {"min_reward_risk", Val(1.0)}});
  if (path.empty() || !vove::exists(path)) return cfg;
  Val doc = read_json(path, "config");
  for (const char* key : {"flat_by", "min_reward_risk"}) {
    Val v = vove::dget(doc, key, Val());
    // A null in the file leaves the default in place, so neither key is ever None in the result.
    if (!v.is_none()) cfg.d->set(key, v);
  }
  return cfg;
}

// Fills Info in one of two ways: from an entry record, with flags taking precedence over most of
// its fields, or from flags alone when --symbol is given. Shorts are refused in both, by the
// --side flag first and then by the record's own side.
Info gather(const Val& args) {
  Val sym_opt = vove::get(args, "symbol", Val()), from = vove::get(args, "from_path", Val());
  if (vove::truthy(sym_opt) && vove::truthy(from)) throw PlanError("use --from or --symbol, not both");
  std::string side = vove::S(args, "side");
  if (side == "short" || side == "sell") throw PlanError("v2 plans longs only: no stops above a short entry. Plan a buy instead.");
  Val E = vove::get(args, "entry", Val());
  auto opt = [&](const char* k) { return vove::get(args, k, Val()); };
  Info in;
  if (!vove::truthy(sym_opt)) {
    std::string path = vove::truthy(from) ? vove::pystr(from) : "trader/entry.json";
    Val rec = read_json(path, "entry (run /zidevo-zarar first, or give --symbol and --entry)");
    // A record with no side counts as a buy.
    std::string rside = vove::lower(vove::pystr(vove::orv(vove::dget(rec, "side", Val()), Val("buy"))));
    if (rside != "long" && rside != "buy")
      throw PlanError(path + " is a " + vove::pystr(vove::dget(rec, "side", Val())) + ": v2 plans longs only");
    Val status = vove::dget(rec, "status", Val());
    // An explicit --entry lifts the need for a triggered record, which is how a plan is made ahead
    // of the trigger.
    if (!(status.is_str() && status.s == "triggered") && !given(E))
      throw PlanError(path + " says " + vove::pystr(vove::dget(rec, "symbol", Val())) + " is " +
                      vove::pystr(vove::orv(status, Val("unknown"))) +
                      ", not triggered: plan once it triggers, or give --entry PRICE to plan ahead");
    Val orr = vove::orv(vove::dget(rec, "opening_range", Val()), Val::dict());
    in.symbol = vove::upper(vove::pystr(vove::orv(vove::dget(rec, "symbol", Val()), Val(""))));
    in.entry = given(E) ? E : vove::dget(rec, "price", Val());
    in.setup = vove::orv(opt("setup"), vove::orv(vove::dget(rec, "setup", Val()), Val("orb")));
    in.date = vove::orv(opt("date"), vove::dget(rec, "date", Val()));
    // The record's time and bar index belong to the record's price. Once --entry replaces that
    // price they are dropped, unless the flags supply them.
    in.time = vove::truthy(opt("time")) ? opt("time") : (given(E) ? Val() : vove::dget(rec, "time", Val()));
    in.entry_bar = given(opt("entry_bar")) ? opt("entry_bar") : (!given(E) ? vove::dget(rec, "bar_index", Val()) : Val());
    in.interval = vove::orv(opt("interval"), vove::orv(vove::dget(rec, "interval", Val()), Val("5m")));
    in.or_high = given(opt("or_high")) ? opt("or_high") : vove::dget(orr, "high", Val());
    in.or_low = given(opt("or_low")) ? opt("or_low") : vove::dget(orr, "low", Val());
    // The record comes before the flag here, the reverse of the other fields: --or-minutes has a
    // parser default of 15, so putting the flag first would always hide the record's minutes.
    in.or_minutes = vove::orv(vove::dget(orr, "minutes", Val()), opt("or_minutes"));
    in.source = path;
    if (in.symbol.empty() || in.entry.is_none()) throw PlanError(path + " has no symbol or price");
  } else {
    if (!given(E)) throw PlanError("--symbol needs --entry PRICE");
    // With --symbol there is no record to supply the other half of the range, so a single bound is
    // refused at once.
    if (given(opt("or_high")) != given(opt("or_low"))) throw PlanError("give both --or-high and --or-low, or neither");
    in.symbol = vove::upper(vove::pystr(sym_opt));
    in.entry = E;
    // A range on the flags implies an orb setup, which lets build_plan default the stop to the
    // midpoint. Without one the setup is level, and build_plan then insists on --stop.
    in.setup = vove::truthy(opt("setup")) ? opt("setup") : Val(given(opt("or_high")) ? "orb" : "level");
    in.date = opt("date");
    in.time = opt("time");
    in.entry_bar = opt("entry_bar");
    in.or_high = opt("or_high");
    in.or_low = opt("or_low");
    in.or_minutes = given(opt("or_minutes")) ? opt("or_minutes") : Val(15);
    in.interval = vove::orv(opt("interval"), Val("5m"));
    in.source = "flags";
  }
  // The parser limits the flag to these two values, but a record's interval has not been checked
  // until here.
  if (!(in.interval.is_str() && (in.interval.s == "5m" || in.interval.s == "1m"))) throw PlanError("interval is 5m or 1m");
  return in;
}

// Reads a stop rule without needing the entry price: "atr:1.5" becomes kind atr with value 1.5,
// and "mid" becomes or_mid with no value. Checks against the entry wait for compute.
Rule parse_stop(const std::string& text) {
  std::string s = vove::lower(vove::strip(text));
  if (s == "mid" || s == "or-mid" || s == "or_mid" || s == "or-midpoint") return {"or_mid", std::nullopt};
  if (s == "or-low" || s == "or_low" || s == "low") return {"or_low", std::nullopt};
  // The dollar sign stays outside the captured number, while commas are passed on to D. The number
  // must begin with a digit, so a minus sign ends in the usage error below.
  vove::re::Match m = vove::re::fullmatch(R"((price|pct|atr):\s*\$?([0-9][0-9,]*\.?[0-9]*))", s);
  if (!m.matched) throw PlanError("--stop is or-mid, or-low, price:X, pct:X or atr:K (got " + vove::str_repr(text) + ")");
  Dec v = D(Val(m.group(2)), "--stop");
  std::string kind = m.group(1);
  if (v <= Dec{0, 0}) throw PlanError("--stop " + kind + " needs a number above 0");
  // At 100 percent or more the stop would come out at zero or below.
  if (kind == "pct" && v >= Dec{100, 0}) throw PlanError("--stop pct:X needs X under 100");
  return {kind, v};
}

// Tries the R form first, in either case, so "1.5r" gives kind r with value 1.5. Anything else
// must be price:X.
Rule parse_target(const std::string& text) {
  std::string s = vove::strip(text);
  vove::re::Match m = vove::re::fullmatch(R"(([0-9]*\.?[0-9]+)\s*[Rr])", s);
  if (m.matched) {
    Dec v = D(Val(m.group(1)), "--target");
    if (v <= Dec{0, 0}) throw PlanError("--target needs an R multiple above 0, like 1R or 2R");
    return {"r", v};
  }
  m = vove::re::fullmatch(R"(price:\s*\$?([0-9][0-9,]*\.?[0-9]*))", vove::lower(s));
  if (!m.matched) throw PlanError("--target is 2R, 1R, 1.5R ... or price:X (got " + vove::str_repr(text) + ")");
  // No range check is needed here: compute refuses any target that is not above the entry, which
  // covers zero as well.
  return {"price", D(Val(m.group(1)), "--target")};
}

// Works in a fixed order: entry to cents, raw stop by rule, stop rounded down, then risk, target
// and ratio. The later figures all come from the rounded stop, so they match the prices shown.
// `atr` is needed for the atr rule alone.
Comp compute(const Val& price, const Rule& stop_rule, const Rule& target_rule, const Val& or_high, const Val& or_low,
             std::optional<double> atr, int atr_bars) {
  Comp c;
  c.entry = cents(price);
  if (c.entry <= Dec{0, 0}) throw PlanError("the entry price must be above $0");
  Dec raw;
  std::string label, detail;
  const std::string& kind = stop_rule.kind;
  if (kind == "pct") {
    Dec p = *stop_rule.value;
    Dec prod = mul(c.entry, sub(Dec{100, 0}, p));
    // Raising the scale by 2 divides by 100 with no rounding. Entry 33.33 with pct:1.5 gives 33.33
    // x 98.5 = 3283.005, so raw is 32.83005 and the stop becomes 32.83.
    raw = Dec{prod.c, prod.scale + 2};
    label = plain(p) + "% under the entry";
    detail = money(c.entry) + " x (1 - " + plain(p) + "%) = $" + plain(raw);
  } else if (kind == "atr") {
    if (!atr) throw PlanError("an atr stop needs the session's bars");
    // Six places cut off the binary tail of the double before it becomes an exact decimal, whose
    // coefficient has only 64 bits. Infinity and NaN skip the rounding and go to D as they are.
    double cut = std::isfinite(*atr) ? vove::round_n(*atr, 6) : *atr;
    Dec A = D(Val(cut), "a number");
    Dec K = *stop_rule.value;
    raw = sub(c.entry, mul(K, A));
    label = plain(K) + " x ATR(" + std::to_string(atr_bars) + ") under the entry";
    detail = "ATR $" + plain(quant(A, 4, HALF_EVEN)) + " over the " + std::to_string(atr_bars) + " bars to the entry";
    if (atr_bars < 14) detail += " (fewer than 14 so far)";
  } else if (kind == "price") {
    raw = *stop_rule.value;
    label = "your price";
  } else if (kind == "or_mid" || kind == "or_low") {
    if (or_high.is_none() || or_low.is_none())
      throw PlanError("an " + vove::replace_all(kind, "_", "-") + " stop needs the opening range (--or-high and --or-low)");
    Dec hi = cents(or_high), lo = cents(or_low);
    // Equal bounds are refused too, since a range of zero width has no midpoint below its high.
    if (!(cmp(lo, hi) < 0)) throw PlanError("the opening-range high " + money(hi) + " must be above its low " + money(lo));
    if (kind == "or_mid") {
      // The midpoint can fall on half a cent: 10.05 and 10.00 give 10.025, which the rounding
      // below turns into a stop of 10.02.
      raw = half(add(hi, lo));
      label = "opening-range midpoint";
      detail = "(" + money(hi) + " + " + money(lo) + ") / 2 = $" + plain(raw);
    } else {
      raw = lo;
      label = "opening-range low";
    }
  } else {
    throw PlanError("unknown stop rule " + vove::str_repr(kind));
  }
  // Rounding down moves the stop away from the entry, so the risk per share is never smaller than
  // the raw rule implies.
  c.stop = quant(raw, 2, FLOOR);
  // Says so when the rounding changed the price. The price and or_low rules have no detail yet, so
  // the raw figure is shown: price:9.987 gives "$9.987 rounded down" beside a stop of 9.98.
  if (cmp(c.stop, raw) != 0) detail = detail.empty() ? "$" + plain(raw) + " rounded down" : detail + ", rounded down";
  if (c.stop >= c.entry)
    throw PlanError("the stop " + money(c.stop) + " (" + label + ") is at or above the entry " + money(c.entry) +
                    ": a long's stop goes under the entry");
  // A wide ATR multiple can pass below zero, and rounding can reach zero by itself: pct:99.9 on
  // 5.00 leaves 0.005, which rounds down to 0.00.
  if (c.stop <= Dec{0, 0}) throw PlanError("the stop works out to " + money(c.stop) + ": pick a stop above $0");
  // Above zero, because the stop was just shown to be under the entry. The ratio below divides by
  // it.
  c.risk_per_share = sub(c.entry, c.stop);
  // Dec{5, 4} is 0.0005, or 0.05%. On an entry of 200.00 the least risk is 0.10: a stop 0.09 away
  // is refused and one exactly 0.10 away passes.
  Dec floor_risk = mul(c.entry, Dec{5, 4});
  if (cmp(c.risk_per_share, floor_risk) < 0)
    throw PlanError("the stop is " + money(c.risk_per_share) + " under the entry, less than 0.05% of the price (" +
                    money(quant(floor_risk, 2, HALF_UP)) + " on " + money(c.entry) +
                    "): too tight to survive the spread, normal wiggle would stop you out. Widen it.");
  if (target_rule.kind == "r") {
    // Entry 50.00 and stop 49.00 risk 1.00 a share, so 2R puts the target at 52.00.
    c.target = quant(add(c.entry, mul(c.risk_per_share, *target_rule.value)), 2, HALF_UP);
    c.target_label = r_label(*target_rule.value);
  } else {
    c.target = quant(*target_rule.value, 2, HALF_UP);
  }
  // Catches a small R multiple as well as a low price: 0.3R on a risk of 0.01 adds 0.003 to 10.00,
  // which rounds back to the entry.
  if (c.target <= c.entry)
    throw PlanError("the target " + money(c.target) + " is at or below the entry " + money(c.entry) + ": a long's target goes above it");
  // Measured from the rounded target and stop, so it is the ratio of the prices in the plan and
  // not of the rule.
  c.reward_risk = ratio_q(sub(c.target, c.entry), c.risk_per_share, 1);
  if (c.target_label.empty()) c.target_label = "your price (" + ratio(c.reward_risk) + "R)";
  c.target_r = target_rule.kind == "r" ? *target_rule.value : c.reward_risk;
  c.stop_label = label;
  c.stop_detail = detail;
  return c;
}

// Builds the plan document and its notes without printing or saving. Problems that make the plan
// unusable are thrown; those the trader may accept, such as a low reward:risk, come back as notes.
std::pair<Val, std::vector<std::string>> build_plan(const Val& args, int64_t now) {
  Info info = gather(args);
  Val config = read_config(vove::S(args, "config"));
  std::string stop_text = vove::S(args, "stop");
  if (stop_text.empty()) {
    // The default stop is the opening-range midpoint, which means something for an orb setup
    // alone.
    if (!(info.setup.is_str() && info.setup.s == "orb"))
      throw PlanError("a " + vove::pystr(info.setup) + " setup has no opening-range stop to default to: give --stop price:X, pct:X or atr:K");
    stop_text = "or-mid";
  }
  Rule stop_rule = parse_stop(stop_text);
  std::string target_text = vove::S(args, "target");
  Rule target_rule = parse_target(target_text.empty() ? "2R" : target_text);
  int64_t today = ny_day(now);
  int64_t day;
  if (vove::truthy(info.date)) {
    try {
      // A date that iso_day rejects is rethrown as PlanError so that main reports it in the tool's
      // own words.
      day = iso_day(info.date);
    } catch (const vove::PyErr&) {
      throw PlanError("date wants YYYY-MM-DD, not " + vove::repr(info.date));
    }
  } else {
    day = today;
  }
  std::optional<int> entry_minute;
  if (vove::truthy(info.time)) entry_minute = parse_clock(info.time, "the entry time");
  std::optional<double> atr;
  int atr_bars = 0;
  // Bars are loaded for an atr stop alone; the other rules need no chart.
  if (stop_rule.kind == "atr") {
    std::string interval = vove::pystr(info.interval);
    Chart chart = load_chart(info.symbol, interval, day, vove::S(args, "offline"));
    std::optional<int64_t> limit;
    // A limit is set only when --now was passed, so a pretended time also bounds the bars used.
    if (vove::truthy(vove::get(args, "now", Val()))) limit = parse_now(vove::get(args, "now", Val()));
    std::vector<Bar> bars = session_bars(chart, day, interval, info.entry_bar, limit);
    // Three bars are the least accepted. When atr_of reports fewer than 14, the plan goes ahead
    // and compute says so in the stop's detail.
    if (bars.size() < 3)
      throw PlanError("an atr stop needs at least 3 closed " + interval + " bars of " + info.symbol + " on " + ridovuri_alerts::day_iso(day) +
                      " by the entry; found " + std::to_string(bars.size()));
    auto [n, a] = atr_of(bars, 14);
    atr_bars = n;
    atr = a;
  }
  Comp comp = compute(info.entry, stop_rule, target_rule, info.or_high, info.or_low, atr, atr_bars);
  auto [flat_by, flat_note] = resolve_flat_by(day, vove::get(args, "flat_by", Val()), config, entry_minute);
  Val orr;
  // The range is saved whenever both bounds are known, even if the stop does not use it. Otherwise
  // opening_range is written as null.
  if (!info.or_high.is_none() && !info.or_low.is_none()) {
    orr = Val::dict();
    orr.d->set("high", to_double(cents(info.or_high)));
    orr.d->set("low", to_double(cents(info.or_low)));
    orr.d->set("minutes", vove::truthy(info.or_minutes) ? Val(vove::to_int(info.or_minutes)) : Val(15));
  }
  Val doc = Val::dict();
  doc.d->set("created_by", "vedudi-dido");
  doc.d->set("symbol", info.symbol);
  doc.d->set("side", "buy");
  doc.d->set("date", ridovuri_alerts::day_iso(day));
  doc.d->set("setup", info.setup);
  // Prices leave exact decimals only here, after the arithmetic is done. describe reads them back
  // through D.
  doc.d->set("entry", to_double(comp.entry));
  doc.d->set("entry_time", entry_minute ? Val(ampm(*entry_minute)) : Val());
  doc.d->set("entry_bar", info.entry_bar);
  doc.d->set("interval", info.interval);
  doc.d->set("opening_range", orr);
  doc.d->set("stop", to_double(comp.stop));
  doc.d->set("stop_rule", stop_rule.kind);
  doc.d->set("stop_label", comp.stop_label);
  doc.d->set("target", to_double(comp.target));
  doc.d->set("target_r", to_double(comp.target_r));
  doc.d->set("target_label", comp.target_label);
  doc.d->set("risk_per_share", to_double(comp.risk_per_share));
  doc.d->set("reward_risk", to_double(comp.reward_risk));
  doc.d->set("flat_by", flat_by);
  doc.d->set("stop_detail", comp.stop_detail);
  doc.d->set("created_at", ridovuri_alerts::strf(now, true));
  doc.d->set("note", "A stop is a plan, not a guarantee: a gap or a fast market can fill past it.");
  if (stop_rule.kind == "atr") {
    // Saved to four places for the reader; the stop itself was computed from six.
    doc.d->set("atr", std::isfinite(*atr) ? vove::round_n(*atr, 4) : *atr);
    doc.d->set("atr_bars", atr_bars);
  }
  std::vector<std::string> notes;
  if (!flat_note.empty()) notes.push_back("Flat-by " + flat_by + ": " + flat_note + ".");
  Val m = vove::dget(config, "min_reward_risk", Val());
  // Falling short of the minimum adds a note and does not stop the plan. A setting that D rejects
  // with PlanError only loses this note.
  if (!m.is_none()) {
    try {
      Dec min = D(m, "a number");
      if (cmp(comp.reward_risk, min) < 0)
        notes.push_back("Reward:risk " + ratio(comp.reward_risk) + " is under your min_reward_risk " + plain(min) +
                        " in the config: viride-diro checks that.");
    } catch (const PlanError&) {
    }
  }
  if (today != day)
    notes.push_back("This plan is for " + ridovuri_alerts::day_iso(day) + ", not today (" + ridovuri_alerts::day_iso(today) + ").");
  return {doc, notes};
}

// Works from the plan document rather than from Comp, so `plan` and `show` print the same lines.
// The caller must have filled the price, date and label keys.
std::vector<std::string> describe(const Val& plan) {
  auto g = [&](const char* k) { return vove::get(plan, k, Val()); };
  int64_t day = iso_day(g("date"));
  Val setup = g("setup");
  std::string setup_text = setup.is_str() && setup.s == "orb"     ? "opening-range breakout"
                           : setup.is_str() && setup.s == "level" ? "close above a level"
                                                                  : vove::pystr(setup);
  Dec risk = D(g("risk_per_share"), "a number"), entry = D(g("entry"), "a number");
  // The factor 100 makes this a percentage: a risk of 1.00 on an entry of 50.00 is 2% of the
  // entry.
  Dec pct = ratio_q(risk, entry, 100);
  std::string suffix;
  if (vove::truthy(g("entry_time"))) {
    suffix = " at " + vove::pystr(g("entry_time"));
    // The bar number is shown only beside an entry time, never alone.
    if (!g("entry_bar").is_none()) suffix += " (bar " + std::to_string(vove::to_int(g("entry_bar"))) + ")";
  }
  std::string bars = g("interval").is_str() && g("interval").s == "5m" ? "5-minute" : "1-minute";
  std::vector<std::string> lines;
  lines.push_back("Exit plan: " + vove::pystr(g("symbol")) + " long, " + strf_day(day) + ", " + setup_text + " on " + bars + " bars");
  lines.push_back("  Entry         " + money(entry) + suffix);
  std::string stop_line = "  Stop          " + money(D(g("stop"), "a number")) + "  " + vove::pystr(g("stop_label"));
  if (vove::truthy(g("stop_detail"))) stop_line += ": " + vove::pystr(g("stop_detail"));
  lines.push_back(stop_line);
  lines.push_back("  Target        " + money(D(g("target"), "a number")) + "  " + vove::pystr(g("target_label")));
  lines.push_back("  Risk a share  " + money(risk) + " (" + to_str(pct) + "% of the entry)");
  lines.push_back("  Reward:risk   " + ratio(D(g("reward_risk"), "a number")));
  lines.push_back("  Flat by       " + vove::pystr(g("flat_by")) + " ET, win or lose: no overnight hold");
  lines.push_back("Set before the entry. If price hits the stop, you are out; never move it further away.");
  lines.push_back("A stop is a plan, not a guarantee: a gap or a fast market can fill past it.");
  return lines;
}

// The plan is built in full before the file is touched, so a refused plan leaves an earlier one in
// place. Saving happens only with --write, and before any printing.
int cmd_plan(const Val& args) {
  int64_t now = parse_now(vove::get(args, "now", Val()));
  auto [plan, notes] = build_plan(args, now);
  std::string path = vove::S(args, "write");
  if (!path.empty()) {
    std::string dir = vove::dirname(path);
    if (!dir.empty()) vove::makedirs(dir);
    // Through a temporary file: the replay, the gate and the sizing tools read
    // this plan, and a half-written one would stop them.
    vove::write_replace(path, vove::dumps(plan, json_opts()) + "\n");
  }
  if (vove::B(args, "json")) {
    // Runtime dicts are shared between copies, so a new one is filled to keep the warnings out of
    // the plan. The saved file has none either.
    Val copy = Val::dict();
    for (const auto& kv : plan.d->items) copy.d->set(kv.first, kv.second);
    copy.d->set("warnings", vove::strlist(notes));
    vove::out(vove::dumps(copy, json_opts(true)) + "\n");
    return 0;
  }
  // The plan's symbol and labels as given, the notes quoting them.
  for (const std::string& l : describe(plan)) vove::out(vove::control_escape(l) + "\n");
  for (const std::string& n : notes) vove::out("Note: " + vove::control_escape(n) + "\n");
  if (!path.empty()) vove::out("Wrote " + vove::control_escape(path) + ".\n");
  vove::out("Next: /raredo-rivadorevav replays it, then /davivo-rorevu sizes it to your max loss. Nothing was placed.\n");
  return 0;
}

// Prints a saved plan without recomputing its prices. A missing file is answered with a hint and
// exit code 1.
int cmd_show(const Val& args) {
  std::string path = vove::S(args, "plan");
  if (!vove::exists(path)) {
    vove::out("No plan at " + vove::control_escape(path) + " yet. Make one: exit plan --write\n");
    return 1;
  }
  Val plan = read_json(path, "plan");
  // The keys describe cannot do without. A null counts as missing.
  for (const char* key : {"symbol", "date", "entry", "stop", "target", "risk_per_share", "reward_risk", "flat_by"})
    if (vove::dget(plan, key, Val()).is_none())
      throw PlanError(path + " is missing " + vove::str_repr(key) + ": make a new plan with exit plan --write");
  if (vove::B(args, "json")) {
    vove::out(vove::dumps(plan, json_opts(true)) + "\n");
    return 0;
  }
  // Defaults for the keys a plan may lack; the plan's own values then overwrite them.
  Val view = vove::obj({{"setup", Val("orb")}, {"interval", Val("5m")}, {"stop_label", Val("")}, {"target_label", Val("")}});
  for (const auto& kv : plan.d->items) view.d->set(kv.first, kv.second);
  // What the plan file holds, as it holds it.
  for (const std::string& l : describe(view)) vove::out(vove::control_escape(l) + "\n");
  int64_t now = parse_now(vove::get(args, "now", Val()));
  std::string today = ridovuri_alerts::day_iso(ny_day(now));
  Val date = plan.d->at("date");
  // Only the printed form carries this note, as --json has returned by now.
  if (!(date.is_str() && date.s == today))
    vove::out("Note: this plan is for " + vove::control_escape(vove::pystr(date)) + ", not today (" + today + ").\n");
  return 0;
}

// Declares the flags, parses them and runs the subcommand. A PlanError from either one becomes a
// single message and exit code 1; other exceptions pass through.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "exit";
  p.description = "Exit Planner (vedudi-dido): the stop and target before the entry.";
  p.has_subcommand = true;
  // Lets a bare `exit` through the parser so that the code below can print the help and return 1.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  vove::Parser& plan = p.sub("plan");
  plan.help = "set the stop and target";
  vove::Arg& from = plan.opt({"--from"});
  // gather looks the value up as from_path, so the two names must change together.
  from.dest = "from_path";
  from.metavar = "PATH";
  from.metavar_set = true;
  from.help = "entry.json to plan from (default trader/entry.json)";
  plan.opt({"--symbol"});
  vove::Arg& entry = plan.opt({"--entry"});
  entry.type = "float";
  entry.help = "entry price (or a plan-ahead price with --from)";
  plan.opt({"--or-high"}).type = "float";
  plan.opt({"--or-low"}).type = "float";
  plan.opt({"--or-minutes"}).def(15).type = "int";
  plan.opt({"--setup"}).choices = {"orb", "level"};
  plan.opt({"--date"}).help = "session date YYYY-MM-DD (default: the entry's, or today)";
  plan.opt({"--time"}).help = "entry time, e.g. 10:15 AM";
  plan.opt({"--entry-bar"}).type = "int";
  plan.opt({"--interval"}).choices = {"5m", "1m"};
  vove::Arg& side = plan.opt({"--side"}).def("buy");
  // The parser accepts sell and short so that gather can refuse them with an explanation instead
  // of a usage error.
  side.choices = {"buy", "long", "sell", "short"};
  side.help = "v2: buy only";
  plan.opt({"--stop"}).help = "or-mid (orb default), or-low, price:X, pct:X, atr:K";
  plan.opt({"--target"}).help = "2R (default), 1R, 1.5R, price:X";
  plan.opt({"--flat-by"}).help = "HH:MM New York (default: config flat_by, 15:55)";
  plan.opt({"--config"}).def("trader/config.json");
  vove::Arg& off = plan.opt({"--offline"});
  off.metavar = "PATH";
  off.metavar_set = true;
  off.help = "saved Yahoo chart JSON for an atr stop";
  plan.opt({"--now"}).help = "pretend it is this New York time, e.g. \"2026-10-19 10:15\"";
  vove::Arg& w = plan.opt({"--write"});
  // The path is optional: a bare --write saves to the cnst value below, which is also where `show`
  // looks by default.
  w.nargs = "?";
  w.cnst("trader/plan.json");
  w.metavar = "PATH";
  w.metavar_set = true;
  w.help = "save the plan (default trader/plan.json)";
  plan.opt({"--json"}).store_true();
  vove::Parser& show = p.sub("show");
  show.help = "print the current plan";
  show.opt({"--plan"}).def("trader/plan.json");
  show.opt({"--now"});
  show.opt({"--json"}).store_true();
  Val args = vove::parse_args(p, argv);
  std::string cmd = vove::S(args, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "exit")));
    return 1;
  }
  try {
    if (cmd == "plan") return cmd_plan(args);
    return cmd_show(args);
  } catch (const PlanError& e) {
    vove::eprint("exit: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_exit

// Ties the tool name to this namespace's main, an ordinary function and not the program's own
// entry point.
VEVAZIZOV_REG(reg_ridovuri_exit, "ridovuri-exit/exit", vevazizov::ridovuri_exit::main);
