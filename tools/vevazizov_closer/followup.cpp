// follow-up/followup: the due report, drafts from templates.json, recording
// what went out, replies and stops. One run loads the pipeline at most once
// and saves it at most once, before printing; nothing is ever sent from here.
#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/followup.h"

namespace vevazizov::closer_followup {

using closer::at;
using vove::Val;

namespace {

// Declares the subcommands that main dispatches on. The parsed values are read back under the
// option's name with dashes turned to underscores, so --text-file arrives as text_file. The
// required flags make --contact compulsory for every command that touches one contact, and
// --approval compulsory for record.
vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "followup.py", "Follow up until a call is booked.");
  p.sub("due").opt({"--today"});
  vove::Parser& d = p.sub("draft");
  d.opt({"--contact"}).required = true;
  d.opt({"--template"});
  d.opt({"--hook"});
  d.opt({"--today"});
  vove::Parser& r = p.sub("record");
  r.opt({"--contact"}).required = true;
  r.opt({"--text"});
  r.opt({"--text-file"});
  r.opt({"--subject"});
  r.opt({"--approval"}).required = true;
  r.opt({"--at"}).help = "YYYY-MM-DDTHH:MM it went out (default now)";
  r.opt({"--today"});
  vove::Parser& y = p.sub("reply");
  y.opt({"--contact"}).required = true;
  y.opt({"--text"}).required = true;
  y.opt({"--at"});
  vove::Parser& s = p.sub("stop");
  s.opt({"--contact"}).required = true;
  s.opt({"--said"});
  s.opt({"--today"});
  p.sub("templates");
  return p;
}

// The sent text goes into the pipeline, which must stay valid UTF-8 for every
// tool that reads it: bad bytes are refused with the decoder's message.
std::string read_input(const std::string& path) { return vove::read_text_utf8(path); }

// Goes by truthiness, so an option passed as an empty string counts as not given and the caller
// falls back to its default.
bool given(const Val& a, const std::string& key) { return vove::truthy(vove::get(a, key)); }

// Needs no pipeline, which is why main runs it before loading one.
int cmd_templates() {
  const Val templates = load_templates();
  if (!templates.is_dict()) throw FollowupError("templates.json must hold one object of templates");
  for (const auto& [name, t] : templates.d->items) vove::print(vove::control_escape_text(vove::ljust(name, 14) + " " + vove::pystr(at(t, "use"))));
  return 0;
}

// due_report has already sorted the states by rank and then by name, so filtering them once per
// heading keeps each block in name order. With no contacts nothing is printed and the exit code is
// still 0.
int cmd_due(const Val& pipeline, const Val& a) {
  const std::vector<State> states = due_report(pipeline, closer::today_arg(vove::get(a, "today")));
  // The keys must match the state strings that judge sets, letter for letter. A contact whose
  // state has no entry here would be left out of the report without any message.
  static const std::pair<const char*, const char*> HEADINGS[] = {
      {"due", "DUE NOW"},          {"your-turn", "YOUR TURN (they replied)"},
      {"waiting", "WAITING"},      {"booked", "BOOKED"},
      {"not-started", "NOT STARTED"}, {"stopped", "STOPPED"}};
  for (const auto& [state, heading] : HEADINGS) {
    std::string block;
    for (const State& s : states) {
      if (s.state != state) continue;
      block += "  " + vove::pystr(s.name) + " (" + vove::pystr(s.company) + "): " + s.why + "\n";
    }
    if (block.empty()) continue;
    vove::out(vove::control_escape_text(std::string(heading) + "\n" + block + "\n"));
  }
  return 0;
}

// Prints the message for the user to send and changes nothing in the pipeline. Placeholders
// without a value stay visible in the body as [fill: ...] and are listed again at the end.
int cmd_draft(const Val& pipeline, const Val& a) {
  const Val templates = load_templates();
  const Draft d = draft(pipeline, templates, vove::S(a, "contact"), closer::today_arg(vove::get(a, "today")),
                        vove::get(a, "template"), vove::get(a, "hook"));
  vove::out(vove::control_escape_text("To: " + vove::pystr(d.to) + "\nSubject: " + d.subject + "\n\n" + d.body + "\n"));
  if (!d.missing.empty()) vove::out(vove::control_escape_text("\nFill before it can go: " + vove::join(d.missing, ", ") + "\n"));
  return 0;
}

// Logs a message the user has already sent. A file given with --text-file wins over --text, and
// its outer whitespace is stripped, so a file holding only blanks is refused like a missing text.
int cmd_record(Val& pipeline, const Val& a, const std::string& file, const std::string& now) {
  Val text = vove::get(a, "text");
  if (given(a, "text_file")) text = Val(vove::strip(read_input(vove::S(a, "text_file"))));
  if (!vove::truthy(text)) throw FollowupError("Give --text or --text-file: exactly what went out.");
  std::string when = now;
  // --at wins over --today, and --today wins over the clock. With only --today 2025-03-04 the
  // message is logged at 2025-03-04T09:00, because activities carry a time as well as a day.
  if (given(a, "at"))
    when = vove::S(a, "at");
  else if (given(a, "today"))
    when = vove::S(a, "today") + "T09:00";
  const Outcome o =
      record(pipeline, vove::S(a, "contact"), closer::str_of(text), vove::get(a, "approval"), when, vove::get(a, "subject"));
  // A refusal has changed nothing, so the file is left alone. Its reason is still printed, and the
  // exit code of 1 tells the caller that nothing was logged.
  if (o.first) closer::save(pipeline, file);
  vove::print(vove::control_escape_text(o.second));
  return o.first ? 0 : 1;
}

}  // namespace

Val load_templates() {
  return vove::loads(vove::read_text(vevazizov::skill_file("templates.json"), false, false));
}

// Runs one subcommand and turns FollowupError and PipelineError into a message and exit code 1.
// Other exceptions pass through to the caller.
int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  const std::string cmd = vove::S(a, "cmd");
  const std::string file = vove::S(a, "file");
  try {
    if (cmd == "templates") return cmd_templates();
    // The second argument is true for record, reply and stop, the commands that change the
    // pipeline and save it.
    closer::Loaded run = closer::load_run(file, cmd != "due" && cmd != "draft");
    Val& pipeline = run.pipeline;
    // The current minute, the default time of what went out or came in.
    const std::string now = vove::now_local_iso().substr(0, 16);
    if (cmd == "due") return cmd_due(pipeline, a);
    if (cmd == "draft") return cmd_draft(pipeline, a);
    if (cmd == "record") return cmd_record(pipeline, a, file, now);
    if (cmd == "reply") {
      const std::string at_ = given(a, "at") ? vove::S(a, "at") : now;
      const std::string message = log_reply(pipeline, vove::S(a, "contact"), vove::S(a, "text"), at_);
      // Saving comes before printing, so a save that throws never leaves a success message on the
      // screen.
      closer::save(pipeline, file);
      vove::print(vove::control_escape_text(message));
      return 0;
    }
    // Reached by stop only because every other command has returned above. A new subcommand needs
    // its own branch before this point, or it would mark the contact as do not contact.
    const std::string message =
        mark_stop(pipeline, vove::S(a, "contact"), closer::today_arg(vove::get(a, "today")), vove::get(a, "said"));
    closer::save(pipeline, file);
    vove::print(vove::control_escape_text(message));
    return 0;
  } catch (const FollowupError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const closer::PipelineError& e) {
    vove::eprint(e.what());
    return 1;
  }
}

}  // namespace vevazizov::closer_followup

VEVAZIZOV_REG(reg_followup, "follow-up/followup", vevazizov::closer_followup::main);
