// The log subcommand: what happened outside the tool (a send, a denial, a
// reply, a note) recorded for one or more investors, all or nothing.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// Checks the type before the text, so a null or a number equals no string.
bool text_is(const vove::Val& v, const char* s) { return v.is_str() && v.s == s; }

}  // namespace

// Each id is handled in memory, and the save comes after the loop. A throw for the third of three
// ids therefore also discards what was done for the first two. The result lines are held back
// until the save has succeeded, so no output claims a change that was not stored.
int cmd_log(const vove::Val& options) {
  const long long today = get_today(options);
  vove::Val date = vove::get(options, "date");
  // The day of the event, which may lie in the past; today is still used for the pipeline's
  // "updated" stamp.
  const long long day = vove::truthy(date) ? parse_day(date, "--date") : today;
  const std::string dir = a_dir(options);
  vove::Val config = load_config(dir);
  Rules rules = outreach_rules(config);
  auto [lock, pipe] = load_pipe_for_update(dir);
  std::vector<std::string> ids = ids_of(vove::pystr(vove::get(options, "id")));
  if (ids.empty()) throw CloserError("say who: --id tobi-rask (or several, comma separated)");
  const std::string event = vove::pystr(vove::get(options, "event"));
  vove::Val note = vove::get(options, "note");
  if (event == "note" && !vove::truthy(note)) throw CloserError("--event note needs --note \"...\"");
  std::vector<std::string> lines;
  for (const std::string& id : ids) {
    // The last argument makes find throw for an unknown id, so there is always a row to
    // dereference.
    vove::Val row = *find(pipe, id, true);
    vove::Val status = vove::get(row, "status");
    // Handled before the terminal check, so a closed thread can still take notes. A later note is
    // added to the old text after "; ", and the history gets the new note alone.
    if (event == "note") {
      vove::Val old = vove::get(row, "notes");
      set_key(row, "notes", vove::truthy(old) ? vove::Val(vove::pystr(old) + "; " + vove::pystr(note)) : note);
      history(row, day, "note", vove::pystr(note));
      lines.push_back(id + ": note added.");
      continue;
    }
    // is_terminal is true only for text, so status.s can be read here.
    if (is_terminal(status))
      throw CloserError(id + " is " + status.s + ": that thread ended for good, nothing more is recorded or sent");
    vove::Val draft = vove::get(row, "draft");
    const bool approved =
        vove::truthy(draft) && text_is(seed_plan::pget(draft, "state", vove::Val()), "approved");
    if (event == "denied") {
      if (!approved) throw CloserError(id + " has no approved email to put back");
      set_key(draft, "state", "drafted");
      // The marks of the old approval go along with the state, so the draft cannot pass as
      // approved until it gets a new yes.
      for (const char* key : {"approved_on", "reply", "batch", "sha"}) draft.d->erase(key);
      // Only an intro moves the status of the row. A follow-up's approval lives in its draft, and
      // the row keeps the status the thread had reached.
      if (text_is(vove::get(draft, "kind"), "intro")) set_status(row, "drafted");
      history(row, day, "denied", vove::pystr(need(draft, "file")));
      lines.push_back(id + ": back to drafted. It needs a new yes before it goes anywhere.");
    } else if (event == "sent") {
      if (!approved)
        throw CloserError(id + " has no approved email to mark sent: the yes comes first (batch, then approve)");
      vove::Val approved_on = need(draft, "approved_on");
      // Sending on the day of the yes is accepted; a day earlier throws.
      if (day < parse_day(approved_on, "approved_on"))
        throw CloserError(id + ": the send date " + vove::date_iso(day) + " is before the yes (" +
                          vove::pystr(approved_on) + ")");
      vove::Val kind = need(draft, "kind");
      vove::Val n = need(draft, "n");
      // Copies out what the draft knows about the email, and has to come before the draft is
      // cleared below.
      vove::Val touch = seed::obj({{"n", n},
                                   {"date", vove::date_iso(day)},
                                   {"kind", kind},
                                   {"from", "us"},
                                   {"subject", need(draft, "subject")},
                                   {"message_id", need(draft, "message_id")},
                                   {"file", need(draft, "file")}});
      list_need(row, "touches").l->push_back(touch);
      set_key(row, "draft", vove::Val());
      vove::Val thread = vove::get(options, "thread_id");
      if (vove::truthy(thread)) set_key(row, "thread_id", thread);
      if (text_is(kind, "intro")) set_status(row, "sent");
      // Runs once the touch, the cleared draft and the status are in place, because next_due works
      // from the whole row. No due day is stored as null, which replaces any older date.
      std::optional<long long> due = next_due(row, rules);
      set_key(row, "next_due", due ? vove::Val(vove::date_iso(*due)) : vove::Val());
      history(row, day, "sent", vove::pystr(kind) + " " + seed_plan::fmt_d(n));
      // The number shown is one less than the touch number: a follow-up with n 2 is printed as
      // "follow-up 1".
      std::string label = text_is(kind, "followup") ? "follow-up " + std::to_string(int_of(n, "-") - 1)
                                                          : vove::pystr(kind);
      std::string line = id + ": " + label + " sent " + short_day(day) + ".";
      vove::Val nd = vove::get(row, "next_due");
      if (vove::truthy(nd)) line += " Next follow-up due " + vove::pystr(nd) + ".";
      lines.push_back(line);
    } else {
      // The remaining events are translated to a reply class and go through record_reply, as the
      // inbox does, with the note as the reason and neither a return date nor a text.
      std::string cls;
      for (const EventClass& e : EVENT_CLASS)
        if (event == e.event) cls = e.reply_class;
      lines.push_back(record_reply(row, cls, day, rules, vove::truthy(note) ? vove::pystr(note) : std::string(),
                                   std::nullopt, ""));
    }
  }
  save_pipe(dir, pipe, today);
  for (const std::string& line : lines) vove::out(vove::control_escape_text(line + "\n"));
  return 0;
}

}  // namespace vevazizov::seed_closer
