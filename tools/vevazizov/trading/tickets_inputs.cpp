// The ticket tools' inputs: orders, settings, verdicts and the broker log,
// the day-trade New York clock, and the status of a ticket today.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/budget.h"
#include "tools/vevazizov/trading/risk.h"
#include "tools/vevazizov/trading/tickets_core.h"

namespace vevazizov::tickets_core {

using vove::Val;

namespace {

// Plain C++ division cuts toward zero, which would put a negative instant on the following day.
// Here the quotient steps down by one when there is a remainder and the signs differ: fdiv(-1,
// 86400000000) is -1, while -1 / 86400000000 is 0. The divisor b must not be zero.
long long fdiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

}  // namespace

// The caller has to keep the returned object alive from reading the log until it is written back.
// An empty path means there is no log, so a default LockFile comes back.
vove::LockFile lock_state(const Twin& tw, const std::string& path) {
  if (path.empty()) return vove::LockFile();
  // The write makes the folder of a first log: made here already, so that
  // first runs at once share the lock as well.
  return vove::lock_for_update(path, true, tw.fail_with, "ticket command");
}

Val read_json(const Twin& tw, const std::string& path, const std::string& what, bool required) {
  // Broker logs grow, but a log or portfolio of 256 MiB is not one.
  return trader_budget::read_json_file(path, what, required, 256, tw.fail_with);
}

Val load_state(const Twin& tw, const std::string& path) {
  // The log is optional. A missing or empty one becomes {"orders": []}, so a first run has a list
  // to search and append to.
  Val v = read_json(tw, path, "broker state", false);
  if (!vove::truthy(v)) return vove::obj({{"orders", Val::list()}});
  return v;
}

Loaded load_(const Twin& tw, const Val& args) {
  Loaded L;
  std::string path = vove::S(args, "orders");
  Val v = read_json(tw, path,
                    tw.day ? "orders file (run davivo-rorevu, or ticket flatten, first)"
                           : "orders file (run davivo-rorevu, trader-rebalance or trader-tax first)",
                    true);
  // Two shapes are accepted: an object with an "orders" list, or the bare list itself. An object
  // without that key falls back to itself, which is not a list, and so ends in the same failure as
  // an empty list.
  Val list = v.is_dict() ? v.d->at("orders", v) : v;
  if (!list.is_list() || list.l->empty()) tw.fail("no orders in " + path);
  L.orders = *list.l;
  // An absent config becomes an empty dict so that later lookups get their defaults. The risk
  // check is kept as it was read, because status_of treats a falsy one as "not checked".
  L.config = vove::orv(read_json(tw, vove::S(args, "config"), "config", false), Val::dict());
  L.risk = read_json(tw, vove::S(args, "risk"), "risk check", false);
  L.log = load_state(tw, vove::S(args, "state"));
  if (tw.day) {
    // The day-trade tool needs the instant and the date from one reading of the clock, so that
    // they agree. The other tool sets just the date and leaves L.now alone.
    std::tie(L.now, L.today) = clock_(tw, args);
  } else {
    L.today = vove::truthy(vove::get(args, "today")) ? vove::S(args, "today") : vove::today_iso();
  }
  return L;
}

Val pick(const Twin& tw, const std::vector<Val>& orders, const Val& index) {
  if (index.is_none()) tw.fail("say which order: --index N");
  // The index counts from 1, so --index 1 gives orders[0]. Anything that is not an integer becomes
  // 0, which is out of range and ends in the message below. No return follows that message: the
  // function relies on tw.fail not coming back.
  long long i = index.is_int() ? index.i : 0;
  if (i >= 1 && i <= (long long)orders.size()) return orders[i - 1];
  tw.fail("there is no order " + vove::pystr(index) + " (there are " + std::to_string(orders.size()) + ")");
}

void append_rec(Val& log, const Val& record) {
  if (!log.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(log) + "' object has no attribute 'setdefault'");
  // A log without "orders" gets an empty list first. An "orders" of the wrong type raises an error
  // and is not replaced, so what the file held is not lost.
  if (!log.d->has("orders")) log.d->set("orders", Val::list());
  Val o = *log.d->get("orders");
  if (!o.is_list())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(o) + "' object has no attribute 'append'");
  o.l->push_back(record);
}

void write_json(const std::string& path, const Val& value) {
  // The log, the portfolio and the orders are replaced whole.
  trader_budget::write_json_file(path, value, true);
}

Val latest(const Val& log, const std::string& fp, const std::string& day) {
  Val found;
  // The loop has no break on purpose: append_rec adds at the end, so the last match is the newest
  // record. If one order was approved and then recorded again the same day, the second record is
  // returned. With no match the result is a none Val.
  for (const Val& r : vove::iter(vove::dget(log, "orders", Val::list()))) {
    Val f = vove::dget(r, "fingerprint");
    if (f.is_str() && f.s == fp && ridovuri_risk::rec_day(r) == day) found = r;
  }
  return found;
}

std::string broker_of(const Val& config) {
  // A stray blank or an unknown broker name must not turn into a call of
  // place_stock_order on whatever broker the host has connected.
  std::string k = vove::lower(vove::strip(vove::pystr(vove::dget(config, "broker", Val("alpaca")))));
  // The text was stripped and lowercased above, so " Alpaca " matches. A misspelled "alpacca"
  // gives "manual", while a config without the key gives "alpaca" through the default.
  if (k == "alpaca" || k == "ibkr") return k;
  return "manual";
}

// Expects a key that broker_of returned. Any other text would be shown as Alpaca, so do not pass
// the raw config value.
std::string broker_name(const std::string& key) {
  if (key == "ibkr") return "Interactive Brokers";
  if (key == "manual") return "your broker";
  return "Alpaca";
}

bool paper_of(const Val& config) { return trader_risk::paper_of(config); }

long long parse_now(const Twin& tw, const Val& value) {
  try {
    return ridovuri_alerts::parse_now(value);
  } catch (const ridovuri_alerts::AlertError&) {
    tw.fail("--now wants a time like \"2026-10-19 10:15\" (New York) or ...Z (UTC)");
  }
}

// Instants are microseconds since 1970 in UTC. The New York date comes from adding the offset in
// hours and flooring to whole days: 02:00 UTC on 2026-10-20 with offset -4 is 22:00 on the 19th,
// so today is 2026-10-19. A given --today replaces the date but leaves now as it is.
std::pair<long long, std::string> clock_(const Twin& tw, const Val& args) {
  long long now = parse_now(tw, vove::get(args, "now"));
  std::string today;
  if (vove::truthy(vove::get(args, "today")))
    today = vove::S(args, "today");
  else
    today = trader_alerts::day_iso(fdiv(now + (long long)ridovuri_alerts::eastern_offset(now) * 3600000000LL, 86400000000LL));
  if (!is_ymd(today)) tw.fail("--today wants a date like 2026-10-19");
  return {now, today};
}

// Checks the shape, not the calendar: ten characters, hyphens at positions 4 and 7, digits
// elsewhere. Each table entry opens a run of ten code points that count as digits.
bool is_ymd(const std::string& text) {
  static const uint32_t Z[] = {0x30,   0x660,  0x6F0,  0x7C0,  0x966,  0x9E6,  0xA66,  0xAE6,  0xB66,  0xBE6,
                               0xC66,  0xCE6,  0xD66,  0xDE6,  0xE50,  0xED0,  0xF20,  0x1040, 0x1090, 0x17E0,
                               0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
                               0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};
  std::vector<uint32_t> cps = vove::to_u32(text);
  // One trailing newline is forgiven. With two, eleven characters remain and the length test
  // refuses the text.
  if (!cps.empty() && cps.back() == '\n') cps.pop_back();
  if (cps.size() != 10) return false;
  for (size_t i = 0; i < 10; i++) {
    if (i == 4 || i == 7) {
      if (cps[i] != '-') return false;
      continue;
    }
    bool digit = false;
    for (uint32_t z : Z)
      if (cps[i] >= z && cps[i] <= z + 9) digit = true;
    if (!digit) return false;
  }
  return true;
}

// The instant is moved by the offset and formatted as if it were UTC; the cut at 19 characters
// drops the zone that iso_utc wrote, and the real offset is put in its place. At offset -4,
// 14:15:30.5 UTC ends as 10:15:30-04:00, the fraction floored away.
std::string ny_iso(long long instant) {
  int off = ridovuri_alerts::eastern_offset(instant);
  long long shifted = instant + (long long)off * 3600000000LL;
  shifted = fdiv(shifted, 1000000) * 1000000;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%+03d:00", off);
  return vove::iso_utc(shifted).substr(0, 19) + buf;
}

std::string local_at() { return vove::now_local_iso(); }

// The gates run in a fixed order and the first one that fails supplies the reason: a check exists,
// it is dated today, it was no rehearsal, it holds this fingerprint, and for day trades its row
// has a kind. Verdict and broker log are looked at after that. Nothing is written here.
TicketStatus status_of(const Twin& tw, const Val& order, const Val& risk, const Val& log, const std::string& today) {
  TicketStatus st;
  std::string fp = trader_risk::fingerprint(order);
  std::string reason;
  Val row;
  if (!vove::truthy(risk)) {
    reason = "viride-diro has not checked these orders (run viride-diro check)";
  } else {
    Val date = vove::dget(risk, "date");
    if (!date.is_str() || date.s != today) {
      reason = "the risk check is from " + vove::pystr(date) + ", not today; run viride-diro check again";
    } else if (vove::truthy(vove::dget(risk, "rehearsal"))) {
      // A check made with a pretended clock is a rehearsal; its verdicts must
      // never make a real ticket ready.
      reason = "the last risk check was a rehearsal at a pretended time (--now); run it again without --now";
    } else {
      for (const Val& e : vove::iter(vove::dget(risk, "results", Val::list()))) {
        Val f = vove::dget(e, "fingerprint");
        if (f.is_str() && f.s == fp) {
          row = e;
          break;
        }
      }
      if (row.is_none())
        reason = "this exact order was not in the last risk check (it changed or is new); run viride-diro check again";
      else if (tw.day && !vove::truthy(vove::dget(row, "kind")))
        // Only the day-trade check judges stops, losses and the window.
        reason = "checked by the trader check, which knows no day-trade limits; run ridovuri-risk check";
    }
  }
  if (!reason.empty()) {
    st.text = "NOT READY: " + reason;
    return st;
  }
  st.risk_row = row;
  Val verdict = vove::dget(row, "verdict");
  // Anything but the exact string PASS blocks the order, a missing verdict included.
  if (!verdict.is_str() || verdict.s != "PASS") {
    std::vector<std::string> rs;
    for (const Val& r : vove::iter(vove::dget(row, "reasons", Val::list()))) rs.push_back(vove::pystr(r));
    st.text = "BLOCKED by viride-diro: " + vove::join(rs, "; ");
    return st;
  }
  // Any record of this order for today, whatever its status, uses up the readiness. That keeps one
  // PASS from leading to the same order twice in a day.
  Val rec = latest(log, fp, today);
  if (!vove::truthy(rec)) {
    st.ready = true;
    st.text = "READY: viride-diro PASS, waiting for your yes";
    return st;
  }
  Val s = vove::dget(rec, "status");
  if (s.is_str() && s.s == "approved")
    st.text = "APPROVED by you at " + vove::pystr(vove::dget(rec, "at")) + ", waiting for the place_stock_order call";
  else
    st.text = "DONE: " + vove::pystr(s) + " at " + vove::pystr(vove::dget(rec, "at"));
  return st;
}

}  // namespace vevazizov::tickets_core
