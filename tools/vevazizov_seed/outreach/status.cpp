// The status subcommand: the outreach funnel, what waits for a yes or for
// sending, the follow-ups due, the booked calls, or one investor's row.
#include <algorithm>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// One tally line per distinct status. The status stays a Val because a row may lack one or hold
// something other than text, and such rows are counted too.
struct By {
  vove::Val status;
  std::int64_t count = 0;
};

// The kind is checked first, so a null or a number does not match whatever its s field holds.
bool text_is(const vove::Val& v, const char* s) { return v.is_str() && v.s == s; }

std::string dump(const vove::Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // Only ever printed: names and notes must not drive the terminal.
  o.terminal = true;
  return vove::dumps(v, o) + "\n";
}

}  // namespace

// Works like Python's "in": a dict is searched by key, a list by whole element, a string by
// substring. The text "Interested, warm" therefore contains "Interested", but a list whose one
// element is "Interested, warm" does not. Null and numbers throw, which is why callers pass labels
// through orv with an empty list.
bool contains(const vove::Val& value, const std::string& text) {
  switch (value.kind) {
    case vove::Val::DICT: return value.d->has(text);
    case vove::Val::LIST:
      for (const vove::Val& item : *value.l)
        if (text_is(item, text.c_str())) return true;
      return false;
    case vove::Val::STR: return value.s.find(text) != std::string::npos;
    default:
      throw vove::PyErr("TypeError", std::string("argument of type '") + vove::type_name(value) + "' is not iterable");
  }
}

// Each stage is tested on its own, not derived from the one before, and a row adds at most one to
// each. Every investor row counts as drafted, whether or not a draft is waiting. A booked row with
// one touch each way adds one to all five.
vove::Val funnel(const vove::Val& pipe) {
  std::int64_t drafted = 0, sent = 0, replied = 0, interested = 0, booked = 0;
  for (const vove::Val& row : investors_of(pipe)) {
    ++drafted;
    if (!out_touches(row).empty()) ++sent;
    if (!in_touches(row).empty()) ++replied;
    vove::Val status = seed_plan::pget(row, "status", vove::Val());
    // The label keeps a row in the count after its status has moved on: someone interested who
    // later passed still has the "Interested" label. The else stops a row with both signs from
    // counting twice.
    if (text_is(status, "interested") || text_is(status, "booked"))
      ++interested;
    else if (contains(vove::orv(seed_plan::pget(row, "labels", vove::Val()), vove::Val::list()), "Interested"))
      ++interested;
    if (text_is(status, "booked")) ++booked;
  }
  return seed::obj({{"drafted", drafted}, {"sent", sent}, {"replied", replied}, {"interested", interested},
                    {"booked", booked}});
}

// A read-only command: it loads the pipeline without the update lock and saves nothing. With an id
// it prints that row and returns before any counting; otherwise one pass over the rows gathers the
// numbers that both the JSON and the text form print.
int cmd_status(const vove::Val& options) {
  const long long today = get_today(options);
  const std::string dir = a_dir(options);
  // An absent config is accepted here: the empty optional becomes an empty dict, so outreach_rules
  // and the heading still have something to read.
  std::optional<vove::Val> c = read_json(vove::path_join(dir, "config.json"), "config", false);
  vove::Val config = vove::orv(c ? *c : vove::Val(), vove::Val::dict());
  Rules rules = outreach_rules(config);
  vove::Val pipe = load_pipe(dir);
  const bool json = vove::truthy(vove::get(options, "json"));
  vove::Val id = vove::get(options, "id");
  if (vove::truthy(id)) {
    vove::Val row = *find(pipe, vove::pystr(id), true);
    if (json) {
      vove::out(dump(row));
      return 0;
    }
    // One lookup per statement: a row missing several keys names the first
    // one the headline reads.
    std::string head = vove::pystr(need(row, "name"));
    head += ", " + vove::pystr(need(row, "firm"));
    head += " <" + vove::pystr(need(row, "email"));
    head += ">: " + vove::pystr(need(row, "status"));
    vove::Val labels = seed_plan::pget(row, "labels", vove::Val());
    if (vove::truthy(labels)) head += " (" + seed_plan::join_strs(iter_of(labels), ", ") + ")";
    vove::out(vove::control_escape_text(head + "\n"));
    for (const vove::Val& h : iter_of(seed_plan::pget(row, "history", vove::Val::list()))) {
      std::string line = "  " + vove::pystr(need(h, "date"));
      line += "  " + vove::ljust(vove::pystr(need(h, "event")), 14);
      vove::out(vove::control_escape_text(line + " " + vove::pystr(seed_plan::pget(h, "note", vove::Val(""))) + "\n"));
    }
    vove::Val nd = seed_plan::pget(row, "next_due", vove::Val());
    if (vove::truthy(nd)) vove::out(vove::control_escape_text("  next follow-up: " + vove::pystr(nd) + "\n"));
    vove::Val call = seed_plan::pget(row, "call", vove::Val());
    if (vove::truthy(call)) {
      std::string line = "  call: " + vove::pystr(need(call, "local"));
      line += " " + vove::pystr(need(call, "tz"));
      vove::out(vove::control_escape_text(line + " (" + vove::pystr(need(call, "start_utc")) + " UTC)\n"));
    }
    return 0;
  }
  vove::Val f = funnel(pipe);
  std::vector<By> by;
  std::int64_t waiting = 0, approved = 0, due = 0;
  std::vector<vove::Val> calls;
  for (const vove::Val& row : investors_of(pipe)) {
    vove::Val status = seed_plan::pget(row, "status", vove::Val());
    // The kinds are compared as well as the values because Python equality treats 1 and True as
    // equal, and they would otherwise share a tally.
    auto it = std::find_if(by.begin(), by.end(), [&](const By& b) {
      return b.status.kind == status.kind && seed_model::py_eq(b.status, status);
    });
    if (it == by.end())
      by.push_back({status, 1});
    else
      ++it->count;
    vove::Val state = seed_plan::pget(draft_of(row), "state", vove::Val());
    if (text_is(state, "drafted")) ++waiting;
    if (text_is(state, "approved")) ++approved;
    // A row with a draft is left out, since its next step is that draft. The day is worked out
    // afresh from the touches and the current rules, not read from the stored next_due, and
    // overdue days count as well as today.
    if (!vove::truthy(seed_plan::pget(row, "draft", vove::Val()))) {
      std::optional<long long> day = next_due(row, rules);
      if (day && *day <= today) ++due;
    }
    // Both conditions matter: the output loops below read the call with need, which a booked row
    // without one could not satisfy.
    if (text_is(status, "booked") && vove::truthy(seed_plan::pget(row, "call", vove::Val()))) calls.push_back(row);
  }
  // Finds a status by text, so rows with a missing or non-text status are not part of any count it
  // returns. A status no row has gives 0.
  auto count_of = [&](const char* name) -> std::int64_t {
    for (const By& b : by)
      if (text_is(b.status, name)) return b.count;
    return 0;
  };
  // With nothing sent the rate is 0 instead of a division by zero. One reply to three sent gives
  // 33.33..., shown as 33.3 in the JSON and 33% in the text.
  const std::int64_t sent = f.d->at("sent").i, replied = f.d->at("replied").i;
  const double rate = sent ? static_cast<double>(replied) * 100 / static_cast<double>(sent) : 0.0;
  if (json) {
    // The tally is in order of first appearance; sorting by printed status makes the JSON
    // independent of the order of the rows.
    std::vector<By> sorted = by;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const By& a, const By& b) { return vove::pystr(a.status) < vove::pystr(b.status); });
    vove::Val by_status = vove::Val::dict();
    for (const By& b : sorted) by_status.d->set(vove::pystr(b.status), b.count);
    vove::Val call_list = vove::Val::list();
    for (const vove::Val& row : calls) {
      // The entries of the call are copied into a fresh dict, so id, name and firm are added to
      // the output and not to the row's own call.
      vove::Val call = vove::Val::dict();
      *call.d = *need(row, "call").d;
      set_key(call, "id", need(row, "id"));
      set_key(call, "name", need(row, "name"));
      set_key(call, "firm", need(row, "firm"));
      call_list.l->push_back(call);
    }
    // The rate is formatted to one decimal and turned back into a number, so the JSON holds a
    // rounded number and not a string.
    vove::out(dump(seed::obj({{"date", vove::date_iso(today)},
                              {"funnel", f},
                              {"reply_rate_pct", vove::to_float(vove::Val(vove::fmt_f(rate, 1)))},
                              {"by_status", by_status},
                              {"waiting_for_yes", waiting},
                              {"approved_not_sent", approved},
                              {"followups_due", due},
                              {"calls", call_list}})));
    return 0;
  }
  vove::Val name = seed_plan::pget(cfg_part(config, "startup"), "name", vove::Val());
  vove::out(vove::control_escape_text((vove::truthy(name) ? vove::pystr(name) : std::string("Outreach")) + " outreach, " + short_day(today) +
            "\n"));
  // These names are also the keys funnel fills, so a stage renamed in one place has to be renamed
  // in the other.
  for (const char* stage : {"drafted", "sent", "replied", "interested", "booked"}) {
    std::string line = "  " + vove::ljust(stage, 11) + " " + vove::rjust(std::to_string(f.d->at(stage).i), 4);
    if (std::string(stage) == "replied" && sent) line += "  (" + vove::fmt_f(rate, 0) + "% of sent)";
    vove::out(vove::control_escape_text(line + "\n"));
  }
  std::vector<std::string> parts;
  // Statuses nobody has are left out, and the whole line is dropped when none remain.
  for (const char* t : TERMINAL) {
    std::int64_t n = count_of(t);
    if (!n) continue;
    std::string part = std::to_string(n) + " " + t;
    // record_reply gives both "no" and "not_now" the status passed, so only the label tells them
    // apart. Five passed rows, two of them labelled "Not now", print as "5 passed (2 not now)".
    if (std::string(t) == "passed") {
      std::int64_t not_now = 0;
      for (const vove::Val& row : investors_of(pipe))
        if (text_is(seed_plan::pget(row, "status", vove::Val()), "passed") &&
            contains(vove::orv(seed_plan::pget(row, "labels", vove::Val()), vove::Val::list()), "Not now"))
          ++not_now;
      if (not_now) part += " (" + std::to_string(not_now) + " not now)";
    }
    parts.push_back(part);
  }
  if (!parts.empty()) vove::out(vove::control_escape_text("  stopped: " + vove::join(parts, ", ") + "\n"));
  vove::out(vove::control_escape_text("  waiting for a yes: " + std::to_string(waiting) + "   approved, not sent: " + std::to_string(approved) +
            "   follow-ups due today: " + std::to_string(due) + "\n"));
  for (const vove::Val& row : calls) {
    vove::Val call = need(row, "call");
    std::string line = "  call: " + vove::pystr(need(row, "name"));
    line += " (" + vove::pystr(need(row, "firm"));
    line += ") " + vove::pystr(need(call, "local"));
    vove::out(vove::control_escape_text(line + " " + vove::pystr(need(call, "tz")) + "\n"));
  }
  return 0;
}

}  // namespace vevazizov::seed_closer
