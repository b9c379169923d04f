// The due and followup subcommands: who gets a follow-up today, and the
// follow-up drafted in the thread of the founder's last e-mail.
#include <algorithm>
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

bool text_is(const vove::Val& v, const char* s) { return v.is_str() && v.s == s; }

// A fit that is not a number sorts as 0, so every order stays total.
double order_fit(const vove::Val& row) {
  double f = fit_of(row);
  return std::isnan(f) ? 0.0 : f;
}

// Highest fit first, then id in text order. With fits 8, 9 and 8 the 9 leads, and the two 8s
// follow by id.
bool fit_then_id(const vove::Val& a, const vove::Val& b) {
  double fa = order_fit(a), fb = order_fit(b);
  if (fa != fb) return fa > fb;
  return vove::pystr(need(a, "id")) < vove::pystr(need(b, "id"));
}

// day is the date the follow-up falls due, on the same day count as today, and may lie in the
// past.
struct Due {
  vove::Val row;
  long long day;
};

// The number of cold touches already sent is also the number of the next follow-up: after the
// intro alone it is 1. With 3 touches allowed, "of" is 2, as the intro is not a follow-up. The row
// needs at least one cold touch, or cold.at(0) throws.
vove::Val summary(const Due& item, const Rules& rules) {
  std::vector<vove::Val> cold = cold_touches(item.row);
  return seed::obj({{"id", need(item.row, "id")},
                    {"name", need(item.row, "name")},
                    {"firm", need(item.row, "firm")},
                    {"due", vove::date_iso(item.day)},
                    {"followup", static_cast<long long>(cold.size())},
                    {"of", rules.max_touches - 1},
                    {"intro_sent", need(cold.at(0), "date")}});
}

// number is the follow-up's number as shown to the user, one less than the count of cold touches
// once it is sent.
struct Made {
  vove::Val row;
  std::int64_t number;
  std::string subject, body;
};

}  // namespace

// Weekdays 0 to 4 count and 5 and 6 are the weekend. With the rule switched off, weekends and
// listed holidays count as well.
bool business_day(long long day, const Rules& rules) {
  if (!rules.business_days) return true;
  return weekday(day) < 5 && !rules.holidays.count(vove::date_iso(day));
}

// Sorts the rows that have a next date into due, waiting and later, and prints them as JSON or
// text. It only reads, so it loads the pipeline without the update step that cmd_followup uses.
int cmd_due(const vove::Val& options) {
  const long long today = get_today(options);
  const std::string dir = a_dir(options);
  Rules rules = outreach_rules(load_config(dir));
  vove::Val pipe = load_pipe(dir);
  std::vector<Due> due, waiting, later;
  for (const vove::Val& row : investors_of(pipe)) {
    std::optional<long long> day = next_due(row, rules);
    if (!day) continue;
    // Tested before the date, so someone with an unsent draft is listed as waiting and not as due.
    // cmd_followup --due passes over the same rows.
    if (vove::truthy(seed_plan::pget(row, "draft", vove::Val())))
      waiting.push_back({row, *day});
    else if (today < *day)
      later.push_back({row, *day});
    else
      due.push_back({row, *day});
  }
  // The longest overdue comes first, and fit decides only between people due on the same day.
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    if (a.day != b.day) return a.day < b.day;
    return fit_then_id(a.row, b.row);
  });
  std::stable_sort(later.begin(), later.end(), [](const Due& a, const Due& b) {
    if (a.day != b.day) return a.day < b.day;
    return vove::pystr(need(a.row, "id")) < vove::pystr(need(b.row, "id"));
  });
  const bool workday = business_day(today, rules);
  // Both output forms return this code: 0 means there is somebody to write to and today is a day
  // for it. On a weekend the due list is still printed, but the code is 1.
  const int code = !due.empty() && workday ? 0 : 1;
  if (vove::truthy(vove::get(options, "json"))) {
    auto list = [&](const std::vector<Due>& items) {
      vove::Val l = vove::Val::list();
      for (const Due& d : items) l.l->push_back(summary(d, rules));
      return l;
    };
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = true;
    // The lists here are complete, while the text form below stops after ten later rows.
    vove::out(vove::dumps(seed::obj({{"today", vove::date_iso(today)},
                                     {"business_day", workday},
                                     {"due", list(due)},
                                     {"drafted", list(waiting)},
                                     {"later", list(later)}}),
                          o) +
              "\n");
    return code;
  }
  if (!workday) {
    // workday can be false only while the business day rule is on, so the loop tests weekday and
    // holidays directly. From a Saturday it passes Sunday and stops at Monday, or at Tuesday if
    // that Monday is a holiday.
    long long next = today + 1;
    while (!(weekday(next) < 5 && !rules.holidays.count(vove::date_iso(next)))) ++next;
    vove::out(vove::control_escape_text(short_day(today) + " is not a business day: nothing goes out today. Next business day: " +
              short_day(next) + ".\n"));
  }
  if (due.empty()) {
    vove::out(vove::control_escape_text("No follow-ups due " + short_day(today) + ".\n"));
  } else {
    vove::out(vove::control_escape_text("Follow-ups due " + short_day(today) + " (" +
              (rules.business_days ? "business days" : "calendar days") + ", at most " +
              std::to_string(rules.max_touches) + " touches, never after a reply):\n"));
    for (const Due& d : due) {
      vove::Val s = summary(d, rules);
      std::string line = "  " + vove::ljust(vove::pystr(s.d->at("id")), 18) + " " + vove::pystr(s.d->at("name")) +
                         ", " + vove::pystr(s.d->at("firm")) + "  follow-up " + seed_plan::fmt_d(s.d->at("followup")) +
                         " of " + seed_plan::fmt_d(s.d->at("of")) + ", intro sent " +
                         short_day(parse_day(s.d->at("intro_sent"), "touch date"));
      if (d.day != today) line += " (due since " + short_day(d.day) + ")";
      vove::out(vove::control_escape_text(line + "\n"));
    }
    if (workday) vove::out("Next: closer.py followup --due, then batch and the user's yes.\n");
  }
  for (const Due& d : waiting) {
    vove::Val draft = need(d.row, "draft");
    std::string line = "  waiting: " + vove::pystr(need(d.row, "id"));
    line += " has a " + vove::pystr(need(draft, "kind"));
    vove::out(vove::control_escape_text(line + " draft (" + vove::pystr(need(draft, "state")) + ")\n"));
  }
  for (std::size_t i = 0; i < later.size() && i < 10; ++i)
    vove::out(vove::control_escape_text("  later: " + short_day(later[i].day) + " " + vove::pystr(need(later[i].row, "id")) + ", follow-up " +
              std::to_string(cold_touches(later[i].row).size()) + "\n"));
  return code;
}

// Works as all or nothing: each row is checked and drafted in memory first, and a throw for any of
// them comes before the first file is written. cmd_draft differs, as it refuses one investor and
// goes on with the rest.
int cmd_followup(const vove::Val& options) {
  const long long today = get_today(options);
  const std::string dir = a_dir(options);
  vove::Val config = load_config(dir);
  Rules rules = outreach_rules(config);
  Sender sender = sender_of(config);
  vove::Val base = base_values(config, sender);
  Template tpl = load_template(template_path(options));
  // lock is unused by name but has to live until the function ends, so that the pipeline stays
  // held from this load through save_pipe.
  auto [lock, pipe] = load_pipe_for_update(dir);
  const std::string extra = clean_extra(vove::get(options, "extra"), "--extra", 30);
  std::string ask = clean_extra(vove::get(options, "ask"), "--ask", 25);
  // Must come before the next line, since back() on an empty string is undefined. The default
  // question goes through the same test for a question mark.
  if (ask.empty()) ask = DEFAULT_ASK;
  if (ask.back() != '?') throw CloserError("--ask is a question: end it with a question mark");

  std::vector<vove::Val> rows;
  if (vove::truthy(vove::get(options, "due"))) {
    // This test applies to --due only; a follow-up asked for with --id is drafted on any day once
    // it is due.
    if (rules.business_days && !business_day(today, rules)) {
      vove::out(vove::control_escape_text(short_day(today) + " is not a business day: no follow-ups today.\n"));
      return 1;
    }
    for (const vove::Val& row : investors_of(pipe)) {
      // Without this skip, a single row with a waiting draft would reach the check in the loop
      // below and stop the whole batch.
      if (vove::truthy(seed_plan::pget(row, "draft", vove::Val()))) continue;
      std::optional<long long> day = next_due(row, rules);
      if (day && *day <= today) rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(), fit_then_id);
    if (rows.empty()) {
      vove::out(vove::control_escape_text("No follow-ups due " + short_day(today) + ".\n"));
      return 1;
    }
  } else {
    vove::Val id = vove::get(options, "id");
    if (!vove::truthy(id)) throw CloserError("say who: --id tobi-rask, or --due for everyone due today");
    rows.push_back(*find(pipe, vove::pystr(id), true));
  }

  std::vector<Made> made;
  std::vector<std::pair<std::string, std::string>> writes;
  // row is a copy of the Val, and the draft set on it has to land in the pipeline's own row,
  // because save_pipe writes pipe and not rows.
  for (vove::Val row : rows) {
    const std::string id = vove::pystr(vove::get(row, "id"));
    vove::Val status = seed_plan::pget(row, "status", vove::Val());
    // The checks run from the most final state to the least, so the message names the real reason:
    // a closed thread, then a reply, then an intro that has not gone out. They matter most for
    // --id, which picks a row without looking at its state.
    if (is_terminal(status)) throw CloserError(id + " is " + status.s + ": that thread ended for good");
    if (is_conversation(status))
      throw CloserError(id + " replied: follow-ups stop after a reply. Answer in the thread instead (closer.py reply)");
    if (!text_is(status, "sent"))
      throw CloserError(id + ": the intro has not gone out yet (status " + vove::pystr(status) + ")");
    vove::Val draft = seed_plan::pget(row, "draft", vove::Val());
    if (vove::truthy(draft))
      throw CloserError(id + " already has a " + vove::pystr(need(draft, "kind")) + " draft waiting (" +
                        vove::pystr(need(draft, "state")) + ")");
    std::optional<long long> due = next_due(row, rules);
    // No date for a row whose status is "sent" is taken to mean that its touches are used up.
    if (!due)
      throw CloserError(id + " has had all " + std::to_string(rules.max_touches) +
                        " touches: the thread ends here unless they reply");
    // A follow-up due today passes; one due tomorrow throws.
    if (*due > today) throw CloserError(id + ": the next follow-up is not due until " + short_day(*due));
    std::vector<vove::Val> cold = cold_touches(row);
    std::vector<vove::Val> ours = out_touches(row);
    // Two separate counts: n, from the cold touches, picks the template section and is shown to
    // the user; t, from all outgoing touches plus this one, goes into the message id and the file
    // name. With an intro and one follow-up sent, n is 2 and t is 3, giving section "followup 2"
    // and a file ending in -3.eml.
    const std::int64_t n = static_cast<std::int64_t>(cold.size());
    const std::int64_t t = static_cast<std::int64_t>(ours.size()) + 1;
    const vove::Val intro = cold[0];
    // Taken from the newest outgoing e-mail and not from the intro, so the second follow-up
    // answers the first. If that touch has no message id, build_eml gets an empty string.
    vove::Val prev = seed_plan::pget(ours.back(), "message_id", vove::Val());
    // The contents of base are copied into a new dict, so one investor's name and intro day can't
    // carry over into base and the next e-mail.
    vove::Val values = vove::Val::dict();
    *values.d = *base.d;
    set_key(values, "first_name", first_word(need(row, "name")));
    set_key(values, "name", need(row, "name"));
    set_key(values, "firm", need(row, "firm"));
    set_key(values, "personal_line", seed_plan::pget(row, "personal_line", vove::Val("")));
    set_key(values, "intro_subject", need(intro, "subject"));
    set_key(values, "intro_day", spoken_day(parse_day(need(intro, "date"), "touch date")));
    set_key(values, "extra", extra);
    set_key(values, "ask", ask);
    // The template needs a section under this exact name for each follow-up number the rules
    // allow, such as "followup 1" and "followup 2".
    const std::string section = "followup " + std::to_string(n);
    const Section& sec = tpl.at(section);
    std::string subject = fill(sec.subject, values, "template " + section + " subject");
    std::string body = fill(sec.body, values, "template " + section);
    if (body.find(OPTOUT) == std::string::npos || body.find(sender.name) == std::string::npos)
      throw CloserError("the template's " + section + " lost {optout} or {signature}");
    // The check above has already made sure that the opt-out line is in the body, so find gives a
    // real position here. Exactly 80 words pass and 81 throw.
    std::int64_t count = words(body.substr(0, body.find(OPTOUT)));
    if (count > 80)
      throw CloserError(id + ": this follow-up is " + std::to_string(count) +
                        " words before the opt-out line; keep follow-ups under 80");
    std::string mid = message_id(id, t, subject, today, sender);
    std::string eml;
    try {
      const std::string to_name = vove::pystr(need(row, "name"));
      eml = build_eml(sender.name, sender.email, to_name, vove::pystr(need(row, "email")),
                      subject, body, today, mid, vove::truthy(prev) ? vove::pystr(prev) : std::string());
    } catch (const vove::PyErr& e) {
      // Only a ValueError is turned into the line break message; any other error goes up
      // unchanged.
      if (e.type != "ValueError") throw;
      throw CloserError(id + ": its name or firm holds a line break");
    }
    const std::string file = "outreach/" + id + "-" + std::to_string(t) + ".eml";
    // The status stays "sent", unlike in the draft subcommand. The draft on the row is what marks
    // it as waiting, and both cmd_due and the checks above go by that.
    set_key(row, "draft",
            seed::obj({{"n", t},
                       {"kind", "followup"},
                       {"file", file},
                       {"subject", subject},
                       {"message_id", mid},
                       {"in_reply_to", prev},
                       {"state", "drafted"},
                       {"drafted_on", vove::date_iso(today)}}));
    history(row, today, "drafted", "follow-up " + std::to_string(n));
    writes.emplace_back(vove::path_join(dir, file), eml);
    made.push_back({row, n, subject, body});
  }
  // Reached only when every row has passed. Files come before the pipeline, so no saved draft
  // names a file that was not written yet.
  for (const auto& [path, text] : writes) write_bytes(path, text);
  save_pipe(dir, pipe, today);
  for (const Made& m : made)
    vove::out(vove::control_escape_text("Drafted follow-up " + std::to_string(m.number) + " of " + std::to_string(rules.max_touches - 1) +
              " for " + vove::pystr(vove::get(m.row, "name")) + " (" + vove::pystr(vove::get(m.row, "id")) + ") -> " +
              vove::path_join(dir, vove::pystr(need(need(m.row, "draft"), "file"))) + "\n"));
  // made has at least one entry here: an empty --due list returned earlier, --id adds one row, and
  // each row in the loop is either added or throws.
  vove::out(vove::control_escape_text("  Subject: " + made[0].subject + "\n\n"));
  print_body(made[0].body);
  // Only the first investor's text and thread are shown in full; the others appear in the list of
  // files above.
  vove::Val thread = seed_plan::pget(made[0].row, "thread_id", vove::Val());
  vove::out(vove::control_escape_text("Nothing is sent. Next: closer.py batch, then the user's yes. Send it in the intro's thread" +
            (vove::truthy(thread) ? " (" + vove::pystr(thread) + ")" : std::string()) + ".\n"));
  return 0;
}

}  // namespace vevazizov::seed_closer
