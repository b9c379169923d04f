// Orders in plain words, the broker tool's arguments, and the reading of the
// user's reply: only an unconditional yes for exactly this one order counts.
#include <cmath>
#include <set>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/jobs.h"
#include "tools/vevazizov/trading/budget.h"
#include "tools/vevazizov/trading/risk.h"
#include "tools/vevazizov/trading/tickets_core.h"

namespace vevazizov::tickets_core {

using vove::Val;

namespace {

std::optional<double> fl(const Val& v) { return trader_budget::float_of(v, false); }

// Example: side buy, symbol XYZ, qty 10, type limit, limit_price 412.5 gives "BUY 10 shares of
// XYZ, limit order at $412.50, good for today".
std::string sentence(const Val& o) {
  std::string side = vove::upper(vove::pystr(vove::dget(o, "side", Val(""))));
  std::string sym = vove::pystr(vove::dget(o, "symbol", Val("?")));
  std::string head;
  // A dollar amount wins over a share count when both are present. A null notional counts as
  // absent.
  if (o.is_dict() && o.d->has("notional") && !o.d->get("notional")->is_none()) {
    head = money(*o.d->get("notional")) + " of " + sym;
  } else {
    std::string q = vove::pystr(str_num(vove::dget(o, "qty")));
    // The singular is chosen on the finished text, so a qty of 1.0, which str_num turns into "1",
    // also reads "1 share".
    head = q + " share" + (q == "1" ? "" : "s") + " of " + sym;
  }
  std::string typ = vove::pystr(vove::dget(o, "type", Val("market")));
  std::string desc;
  if (typ == "limit")
    desc = "limit order at " + money(vove::dget(o, "limit_price"));
  else if (typ == "stop")
    desc = "stop order at " + money(vove::dget(o, "stop_price"));
  else if (typ == "stop_limit")
    desc = "stop " + money(vove::dget(o, "stop_price")) + ", limit " + money(vove::dget(o, "limit_price"));
  else
    desc = vove::replace_all(typ, "_", " ") + " order";
  Val tifv = vove::dget(o, "time_in_force", Val("day"));
  std::string tif = tif_words(vove::pystr(tifv));
  // A code that tif_words does not know is shown as it stands, so the user still sees what the
  // order carries.
  if (tif.empty()) tif = vove::pystr(tifv);
  return side + " " + head + ", " + desc + ", " + tif;
}

std::string f2(const Val& v) { return vove::fmt_f(vove::to_float(v), 2); }

// These are the figures a reply may quote; parse_yes refuses a number that matches none of them.
// The day-trade tool adds the exit prices and the max loss because its description of a bracket
// shows them too. A new figure in that description has to be added here, or quoting it would be
// refused.
std::vector<double> amount_numbers(const Twin& tw, const Val& ticket) {
  std::vector<std::string> keys = {"notional", "qty", "limit_price"};
  if (tw.day)
    for (const char* k : {"stop_loss_stop_price", "take_profit_limit_price", "stop_loss_limit_price"}) keys.push_back(k);
  std::vector<double> out;
  for (const std::string& k : keys) {
    Val v = vove::dget(ticket, k);
    if (v.is_none()) continue;
    if (std::optional<double> x = fl(v)) out.push_back(*x);
  }
  if (tw.day)
    if (auto ml = max_loss(ticket).first) out.push_back(*ml);
  return out;
}

}  // namespace

std::string money(const Val& v) {
  std::string s = vove::commas(vove::fmt_f(vove::to_float(v), 2));
  // Whole dollars lose their cents: 1500 gives "$1,500" and 412.5 gives "$412.50". The size test
  // keeps size() - 3 from wrapping below zero.
  if (s.size() > 2 && s.compare(s.size() - 3, 3, ".00") == 0) s.resize(s.size() - 3);
  std::string out = "$";
  out += s;
  return out;
}

// Numbers become text without a needless ".0": 10.0 gives "10" and 0.5 gives "0.5". Booleans pass
// through unchanged, and infinity or NaN throws before the whole-number test. Plain integers are
// printed from v.i, so they do not lose digits by way of a double.
Val str_num(const Val& v) {
  if (v.is_bool()) return v;
  if (v.is_int() || v.is_float()) {
    double x = v.num();
    if (std::isinf(x)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
    if (std::isnan(x)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
    if (x != std::floor(x)) return Val(vove::float_repr(x));
    if (v.is_int() && v.s.empty()) return Val(std::to_string(v.i));
    return Val(vove::fmt_f(x, 0));
  }
  return Val(vove::pystr(v));
}

// An empty result means the code is unknown; the callers then print the raw code.
std::string tif_words(const std::string& code) {
  static const std::pair<const char*, const char*> T[] = {{"day", "good for today"},     {"gtc", "good until canceled"},
                                                          {"opg", "at the open"},        {"cls", "at the close"},
                                                          {"ioc", "immediate or cancel"}, {"fok", "fill or kill"}};
  for (const auto& [k, w] : T)
    if (code == k) return w;
  return "";
}

bool is_bracket(const Val& o) {
  Val oc = vove::dget(o, "order_class");
  // A stated order_class decides alone: "bracket" says yes and any other text says no, even if
  // exit prices are set. The exit prices count just when the class is empty or missing.
  std::string c = vove::lower(vove::truthy(oc) ? vove::pystr(oc) : std::string());
  if (c == "bracket") return true;
  if (!c.empty()) return false;
  return !vove::dget(o, "take_profit_limit_price").is_none() || !vove::dget(o, "stop_loss_stop_price").is_none();
}

// Returns the loss in dollars and the stop it was computed from. The order's own stop comes first,
// then the plan's; a missing or zero stop, quantity or entry gives no loss, so no figure is shown
// instead of a wrong zero. The distance is absolute, so buys and sells are handled alike.
std::pair<std::optional<double>, Val> max_loss(const Val& o) {
  Val plan = vove::orv(vove::dget(o, "plan"), Val::dict());
  std::optional<double> stop = fl(vove::dget(o, "stop_loss_stop_price"));
  if (!stop || *stop == 0) stop = fl(vove::dget(plan, "stop"));
  Val stop_v = stop ? Val(*stop) : Val();
  std::optional<double> qty = fl(vove::dget(o, "qty"));
  if (!stop || *stop == 0 || !qty || *qty == 0) return {std::nullopt, stop_v};
  std::optional<double> entry;
  std::optional<double> lim = fl(vove::dget(o, "limit_price"));
  Val typ = vove::dget(o, "type", Val("market"));
  // A limit order has a known worst entry, its limit price. Other types have none, so the plan's
  // own max_loss is taken as it is, and the plan's entry price is the last resort.
  if (typ.is_str() && typ.s == "limit" && lim && *lim != 0) {
    entry = lim;
  } else {
    if (std::optional<double> pm = fl(vove::dget(plan, "max_loss"))) return {vove::round_n(*pm, 2), stop_v};
    entry = fl(vove::dget(plan, "entry"));
    if (!entry) return {std::nullopt, stop_v};
  }
  if (*entry == 0) return {std::nullopt, stop_v};
  // The distance per share is rounded to whole cents before multiplying, so that floating-point
  // noise does not grow with the quantity. With qty 30, entry 100.10 and stop 98.60, R is 150 and
  // the loss is 30 * 150 / 100 = 45.
  double R = std::nearbyint(std::fabs(*entry - *stop) * 100);
  return {vove::round_n(*qty * R / 100, 2), stop_v};
}

// The kind in the log record wins. Without one, a buy counts as an entry and any other side as an
// exit.
Val kind_of(const Val& order, const Val& rec) {
  if (vove::truthy(rec) && vove::truthy(vove::dget(rec, "kind"))) return vove::dget(rec, "kind");
  return Val(vove::lower(vove::pystr(vove::dget(order, "side", Val("")))) == "buy" ? "entry" : "exit");
}

// An order that is no bracket stays one sentence. A bracket becomes several parts, for example
// "BUY 30 XYZ, limit 100.10, good for today", then "stop-loss 98.60", "take-profit 103.10" and the
// max loss line.
std::vector<std::string> plain_parts(const Val& o) {
  if (!is_bracket(o)) return {sentence(o)};
  std::string side = vove::upper(vove::pystr(vove::dget(o, "side", Val(""))));
  std::string sym = vove::pystr(vove::dget(o, "symbol", Val("?")));
  std::string typ = vove::pystr(vove::dget(o, "type", Val("market")));
  Val tifv = vove::dget(o, "time_in_force", Val("day"));
  std::string tif = tif_words(vove::pystr(tifv));
  if (tif.empty()) tif = vove::pystr(tifv);
  std::string entry = (typ == "limit" && vove::truthy(vove::dget(o, "limit_price"))) ? "limit " + f2(vove::dget(o, "limit_price")) : typ;
  std::vector<std::string> parts = {side + " " + vove::pystr(str_num(vove::dget(o, "qty"))) + " " + sym + ", " + entry + ", " + tif};
  if (!vove::dget(o, "stop_loss_stop_price").is_none()) {
    std::string p = "stop-loss " + f2(vove::dget(o, "stop_loss_stop_price"));
    if (!vove::dget(o, "stop_loss_limit_price").is_none()) p += " (limit " + f2(vove::dget(o, "stop_loss_limit_price")) + ")";
    parts.push_back(p);
  }
  if (!vove::dget(o, "take_profit_limit_price").is_none())
    parts.push_back("take-profit " + f2(vove::dget(o, "take_profit_limit_price")));
  auto [ml, stop] = max_loss(o);
  // max_loss returns a loss only once it has found a stop, so stop.num() has a number to read
  // inside this branch.
  if (ml)
    parts.push_back("max loss about " + money(Val(*ml)) + " if the stop fills at " + vove::fmt_f(stop.num(), 2) +
                    " (it can fill worse in a fast market)");
  return parts;
}

std::string plain(const Twin& tw, const Val& order) {
  if (!tw.day) return sentence(order);
  return vove::join(plain_parts(order), " / ");
}

// Copies just the names listed in ALPACA_FIELDS, so other keys on the order do not reach the
// broker tool. Null members are left out, and the NUM fields go as text: a qty of 10.0 is sent as
// "10".
Val tool_input(const Val& order) {
  static const std::set<std::string> NUM = {"qty",         "notional",      "limit_price",
                                            "stop_price",  "trail_price",   "trail_percent",
                                            "take_profit_limit_price", "stop_loss_stop_price", "stop_loss_limit_price"};
  Val out = Val::dict();
  if (!order.is_dict()) return out;
  for (const char* k : trader_risk::ALPACA_FIELDS) {
    const Val* v = order.d->get(k);
    if (!v || v->is_none()) continue;
    out.d->set(k, NUM.count(k) ? str_num(*v) : *v);
  }
  return out;
}

// Gives the digit's value from 0 to 9, or -1 for anything else; reply_numbers uses the sign as its
// digit test.
int ud_digit(uint32_t cp) {
  static const uint32_t Z[] = {0x30,   0x660,  0x6F0,  0x7C0,  0x966,  0x9E6,  0xA66,  0xAE6,  0xB66,  0xBE6,
                               0xC66,  0xCE6,  0xD66,  0xDE6,  0xE50,  0xED0,  0xF20,  0x1040, 0x1090, 0x17E0,
                               0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
                               0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};
  for (uint32_t z : Z)
    if (cp >= z && cp <= z + 9) return (int)(cp - z);
  return -1;
}

// Reads unsigned numbers wherever they stand in the text. "1,500.50" gives 1500.5, and "10, 20"
// gives two numbers because the blank ends the first. A minus sign is skipped like any other
// character.
std::vector<double> reply_numbers(const std::string& text) {
  std::vector<uint32_t> cps = vove::to_u32(text);
  std::vector<double> out;
  size_t i = 0;
  while (i < cps.size()) {
    if (ud_digit(cps[i]) < 0) {
      i++;
      continue;
    }
    std::string num;
    while (i < cps.size() && (ud_digit(cps[i]) >= 0 || cps[i] == ',')) {
      if (cps[i] != ',') num += char('0' + ud_digit(cps[i]));
      i++;
    }
    // A dot belongs to the number only if a digit follows, so "10." at the end of a sentence reads
    // as 10.
    if (i + 1 < cps.size() && cps[i] == '.' && ud_digit(cps[i + 1]) >= 0) {
      num += '.';
      i++;
      while (i < cps.size() && ud_digit(cps[i]) >= 0) num += char('0' + ud_digit(cps[i++]));
    }
    out.push_back(std::strtod(num.c_str(), nullptr));
  }
  return out;
}

// The words that make a yes cover more than one order, and the words that
// turn a yes into a doubt: built on first use, shared by both ticket tools.
const std::set<std::string>& batch_words() {
  // The set is created once and not deleted, so the returned reference stays valid until the
  // program ends.
  static const auto& words =
      *new std::set<std::string>{"all", "batch", "both", "each", "every", "everything", "remaining", "rest", "them"};
  return words;
}

const std::set<std::string>& doubt_words() {
  // The written doubt words, and the everyday ones that turn a yes around.
  static const auto& words = *new std::set<std::string>{
      "but",    "cancel", "don't", "dont",   "hold",    "if",     "later",    "maybe",    "no",     "not",
      "stop",   "unless", "wait",  "never",  "nope",    "nah",    "except",   "instead",  "only",   "half",
      "though", "although", "however", "actually", "mind", "rather"};
  return words;
}

// The reply passes through a row of refusals, and the first that applies returns false with a text
// to show. Only a reply that gets through them all returns true. The order of the tests decides
// which reason the user reads, not whether the reply is accepted.
std::pair<bool, std::string> parse_yes(const Twin& tw, const std::string& reply, const Val& ticket,
                                       const std::vector<Val>& symbols) {
  const std::set<std::string>& batch = batch_words();
  const std::set<std::string>& doubt = doubt_words();
  std::string trimmed = vove::strip(reply);
  if (trimmed.empty()) return {false, "the reply is empty"};
  // Full-width, inverted and Arabic question marks ask as much as "?".
  for (const char* q : {"?", "\xEF\xBC\x9F", "\xC2\xBF", "\xD8\x9F"})
    if (trimmed.find(q) != std::string::npos) return {false, "the reply is a question, not a yes"};
  std::string low = vove::lower(trimmed);
  const std::vector<std::string> words = roduvi_followup::reply_words(low);
  if (words.empty() || (words[0] != "yes" && words[0] != "y"))
    return {false, "only a reply that starts with \"yes\" counts (not ok, sure, go, do it)"};
  for (const std::string& w : words)
    if (batch.count(w)) return {false, "a yes covers one order at a time, not a batch"};
  // Starts at 1 because the first word is already known to be the yes.
  for (size_t i = 1; i < words.size(); i++)
    if (doubt.count(words[i])) return {false, "the reply has a condition or a doubt in it; ask again"};
  // A yes that names the other side is a yes to another order.
  std::string side = vove::lower(vove::strip(vove::pystr(vove::dget(ticket, "side", Val("")))));
  // A side other than buy or sell leaves this empty, and the loop below then does not run.
  std::string other = side == "buy" ? "sell" : side == "sell" ? "buy" : "";
  for (size_t i = 1; i < words.size() && !other.empty(); i++)
    if (words[i] == other || words[i] == other + "s" || (other == "sell" && words[i] == "sold") ||
        (other == "buy" && words[i] == "bought"))
      return {false, "the reply says " + words[i] + ", but this order is " + plain(tw, ticket)};
  std::string own = vove::upper(vove::pystr(vove::dget(ticket, "symbol", Val(""))));
  std::string up = vove::upper(trimmed);
  std::set<std::string> tokens;
  // Cuts the uppercased reply into pieces that start with a letter and hold at most seven letters,
  // hyphens or dots. A piece is stored both raw and without trailing punctuation, so "ABC.B" keeps
  // its inner dot and "XYZ." still counts as XYZ. Longer words are split into several pieces.
  for (size_t i = 0; i < up.size();) {
    if (up[i] >= 'A' && up[i] <= 'Z') {
      size_t j = i + 1;
      while (j < up.size() && j - i < 7 && ((up[j] >= 'A' && up[j] <= 'Z') || up[j] == '-' || up[j] == '.')) j++;
      std::string t = up.substr(i, j - i);
      tokens.insert(t);
      // "MSFT." at the end of a sentence names MSFT all the same.
      while (!t.empty() && (t.back() == '.' || t.back() == '-')) t.pop_back();
      if (!t.empty()) tokens.insert(t);
      i = j;
    } else {
      i++;
    }
  }
  std::set<std::string> named;
  for (const Val& s : symbols) {
    if (!s.is_str())
      throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(s) + "' object has no attribute 'upper'");
    std::string u = vove::upper(s.s);
    // A piece matters only if it equals one of the given symbols, so ordinary words do no harm
    // unless they spell one. The order's own symbol is allowed.
    if (u != own && tokens.count(u)) named.insert(u);
  }
  if (!named.empty())
    return {false, "the reply names " + vove::join(std::vector<std::string>(named.begin(), named.end()), ", ") +
                       ", but this order is for " + own};
  std::vector<double> nums = reply_numbers(trimmed);
  // A reply without numbers needs no check here: a bare yes is enough.
  if (!nums.empty()) {
    std::vector<double> amounts = amount_numbers(tw, ticket);
    // Every number the user wrote must be one of this order's own amounts.
    bool all_fit = true;
    // For qty 10 at limit 412.50, "yes, 10 at 412.50" fits and "yes, 20" does not. The tolerance
    // of 0.005 absorbs rounding below half a cent. A single number that fits nothing refuses the
    // whole reply.
    for (double n : nums) {
      bool fit = false;
      for (double a : amounts)
        if (std::fabs(n - a) < 0.005) fit = true;
      if (!fit) all_fit = false;
    }
    if (!all_fit) {
      std::vector<std::string> ts;
      for (double n : nums) ts.push_back(vove::pystr(str_num(Val(n))));
      return {false, "the reply says " + vove::join(ts, ", ") + ", but this order is " + plain(tw, ticket)};
    }
  }
  return {true, "explicit yes for " + plain(tw, ticket)};
}

}  // namespace vevazizov::tickets_core
