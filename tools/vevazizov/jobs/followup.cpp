// roduvi-followup/followup: polite follow-ups with stop rules. It drafts and
// logs; it never sends anything.
#include <sys/stat.h>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_followup {

using vove::Val;

// Turns a missing or malformed pipeline file into a FollowupError, which main prints before it
// returns 2. The stat comes first so that an absent file gets an error naming the tracker command
// that creates it.
Val load(const std::string& path) {
  struct stat st;
  if (::stat(vove::locked_target(path).c_str(), &st) != 0) throw FollowupError("no pipeline at " + path + " (roduvi-tracker: pipeline init)");
  Val p;
  const std::string text = vove::read_text(path);
  try {
    p = vove::loads(text);
  } catch (const vove::JSONDecodeError& e) {
    throw FollowupError(path + " is not valid JSON: " + e.what());
  }
  // Later code walks these lists without testing for them, so a missing or null one becomes an
  // empty list. The change stays in memory unless a logging command saves the pipeline.
  for (const char* k : {"roles", "contacts", "threads"})
    if (vove::dget(p, k).is_none()) p.d->set(k, Val::list());
  return p;
}

// Reports a bad day through why and an empty result instead of throwing; why is left alone on
// success. Text that stamp can't read and a day that py_date rejects get different messages, and
// both quote the value as given, not the stripped text.
std::optional<int64_t> day_value(const Val& value, const std::string& label, std::string& why) {
  const std::string text = vove::truthy(value) ? vove::strip(vove::pystr(value)) : std::string();
  auto s = stamp(text, true);
  if (!s) {
    why = label + " must be YYYY-MM-DD, got " + vove::repr(value);
    return std::nullopt;
  }
  try {
    return vove::py_date(s->y, s->m, s->d);
  } catch (const vove::PyErr& e) {
    // A ValueError means an impossible date; other error types go on to the caller.
    if (e.type != "ValueError") throw;
    why = label + " is not a real date: " + vove::repr(value);
    return std::nullopt;
  }
}

// The throwing form of day_value, for a day the command can't go on without.
int64_t parse_day(const Val& value, const std::string& label) {
  std::string why;
  std::optional<int64_t> day = day_value(value, label, why);
  if (!day) throw FollowupError(why);
  return *day;
}

// A text file wins over --text when both are given. With neither, the result is falsy: reply
// refuses that itself, while record gets it as it is.
Val text_arg(const Val& o) {
  if (vove::truthy(vove::get(o, "text_file"))) return Val(vove::read_text(vove::S(o, "text_file")));
  return vove::get(o, "text");
}

namespace {

// Returns 0 when the command did its work, 1 when record refused to log, and 2 when no command was
// given. The template list and the help come before the lock and the load, so they work without a
// pipeline file.
int run(vove::Parser& p, const Val& o) {
  const std::string cmd = vove::S(o, "cmd");
  if (cmd == "templates") {
    const Val t = load_templates();
    for (const auto& [name, v] : t.d->items) vove::print(vove::ljust(name, 22) + " " + vove::pystr(vove::orv(vove::dget(v, "use"), Val(""))));
    return 0;
  }
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  const std::string path = vove::S(o, "file");
  // Held from the read to the save by the commands that log something.
  const vove::LockFile lock = cmd == "record" || cmd == "reply" || cmd == "stop"
                                  ? vove::lock_for_update<FollowupError>(path)
                                  : vove::LockFile();
  // Loaded after the lock is taken. If two logging commands could read the same state, the later
  // save would drop the message the earlier one logged. The due and draft commands hold an empty
  // lock because they save nothing.
  Val pipeline = load(path);
  // A given --today replaces the clock, so a report can be made for another day. Both ways go
  // through parse_day, and a bad day stops here before anything is logged.
  const int64_t today = vove::truthy(vove::get(o, "today")) ? parse_day(vove::get(o, "today"), "--today")
                                                            : parse_day(Val(vove::today_iso()), "date");
  if (cmd == "due") {
    const Val rep = due_report(pipeline, today);
    if (vove::B(o, "json")) {
      vove::DumpOpts d;
      d.indent = 2;
      vove::out(vove::dumps(rep, d));
    } else {
      vove::out(render_due(rep));
    }
    vove::out("\n");
    return 0;
  }
  if (cmd == "draft") {
    // Either one is enough: draft looks for the role in the contact's threads, and a role without
    // a contact leaves the first name to fill in.
    if (!vove::truthy(vove::get(o, "contact")) && !vove::truthy(vove::get(o, "role")))
      throw FollowupError("give --contact or --role");
    Val me = vove::get(o, "me");
    // An explicit --me wins over the profile. If neither gives a name, me stays null and draft
    // lists the name placeholders the template uses as missing.
    if (!vove::truthy(me)) me = profile_name(vove::truthy(vove::get(o, "profile")) ? vove::S(o, "profile") : "");
    const Val templates = load_templates();
    const Val d = draft(pipeline, templates, vove::S(o, "template"), vove::get(o, "contact"), vove::get(o, "role"), me,
                        vove::get(o, "hook"), vove::get(o, "subject"), vove::get(o, "day"), today);
    if (vove::B(o, "json")) {
      vove::DumpOpts j;
      j.indent = 2;
      j.ensure_ascii = false;
      vove::out(vove::dumps(d, j));
      vove::out("\n");
      return 0;
    }
    vove::print("DRAFT (" + vove::S(d, "template") + "). Show it to the user; it goes out only after their yes.\n");
    vove::print("Subject: " + vove::S(d, "subject"));
    vove::print("");
    vove::print(vove::S(d, "body"));
    std::vector<std::string> missing;
    for (const Val& m : vove::iter(vove::get(d, "missing"))) missing.push_back(m.s);
    if (!missing.empty()) {
      vove::print("");
      vove::print("Fill in before showing: " + vove::join(missing, ", "));
    }
    return 0;
  }
  if (cmd == "record") {
    // A refusal comes back as an outcome, not an exception: its text is still printed, the file
    // stays as it was and the exit code is 1.
    const Outcome r = record(pipeline, vove::get(o, "contact"), vove::S(o, "channel"), text_arg(o),
                             vove::S(o, "approval"), today, vove::get(o, "role"));
    // Saved before the outcome is printed, so "Recorded" never stands for a
    // message that a failed write lost.
    if (r.recorded) roduvi_followup::save(path, pipeline);
    vove::print(r.text);
    return r.recorded ? 0 : 1;
  }
  if (cmd == "reply") {
    const Val text = text_arg(o);
    // Tested before log_reply, so an answer without words changes nothing.
    if (!vove::truthy(text)) throw FollowupError("give --text or --text-file");
    const std::string msg = log_reply(pipeline, vove::get(o, "contact"), vove::S(o, "channel"), vove::pystr(text),
                                      today, vove::get(o, "role"));
    roduvi_followup::save(path, pipeline);
    vove::print(msg);
    return 0;
  }
  if (cmd == "stop") {
    const std::string msg = mark_stop(pipeline, vove::get(o, "contact"), today, vove::get(o, "said"));
    roduvi_followup::save(path, pipeline);
    vove::print(msg);
    return 0;
  }
  return 2;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  roduvi_tracker::pipeline_parser(p, "followup",
                                  "Polite follow-ups with stop rules, from roduvi/pipeline.json. Drafts only.");
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    return roduvi_tracker::hooked_sub(p, name, help);
  };
  auto req = roduvi_tracker::required_opt;
  sub("due", "what is due today").opt({"--json"}).store_true();
  {
    vove::Parser& s = sub("draft", "fill a template for one contact or role");
    req(s, "--template");
    s.opt({"--contact"});
    s.opt({"--role"});
    s.opt({"--me"}).help = "your name (default: name in roduvi/profile.json)";
    s.opt({"--profile"}).def("roduvi/profile.json");
    s.opt({"--hook"}).help = "one new, specific, true line";
    s.opt({"--subject"}).help = "the subject of the first email, for Re: lines";
    s.opt({"--day"}).help = "for confirm-time: the day and time they offered";
    s.opt({"--json"}).store_true();
  }
  // A logged message: whose, on which channel, for which role, and its words.
  auto message_opts = [&](vove::Parser& s) -> vove::Parser& {
    req(s, "--contact");
    req(s, "--channel");
    s.opt({"--role"});
    s.opt({"--text"});
    s.opt({"--text-file"});
    return s;
  };
  // message_opts hands back the parser it was given, so --approval can be added in the same
  // expression. A reply came from the other person and needs no approval.
  req(message_opts(sub("record", "log a message that went out after your yes")), "--approval").help =
      "the user's reply, word for word";
  message_opts(sub("reply", "log their answer"));
  {
    vove::Parser& s = sub("stop", "mark a person do-not-contact, forever");
    req(s, "--contact");
    s.opt({"--said"}).help = "their words, logged as their last message";
  }
  sub("templates", "list the templates");
  // Parsing stands outside the try: the handler below is for the FollowupErrors that run throws.
  const Val o = vove::parse_args(p, args);
  try {
    return run(p, o);
  } catch (const FollowupError& e) {
    vove::eprint(std::string("followup: ") + e.what());
    return 2;
  }
}

}  // namespace vevazizov::roduvi_followup

VEVAZIZOV_REG(reg_followup, "roduvi-followup/followup", vevazizov::roduvi_followup::main);
