// roduvi-apply/answers: answers for job application forms from the user's
// profile, the application checklist, and the draft and submission records.
// It never opens a browser or sends a form: the user submits, and a
// submission is recorded only on the user's own words.
#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace vevazizov::roduvi_apply {

using vove::Val;

namespace {

// Both callers print the result; files are written through save_json instead.
std::string json_text(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = true;
  return vove::dumps(v, o);
}

// Both forms give a whole day number, which date_iso turns back into text. The key is a parameter
// because draft names its option --today while submitted names it --date. A missing or empty value
// means the local day.
std::int64_t day_or_today(const Val& a, const char* key) {
  return vove::B(a, key) ? day(vove::S(a, key)) : roduvi_research::today_days_local();
}

// The return value is the exit code, and an ApplyError thrown from here becomes 2 in main. The
// profile is loaded for each command, but only answer and fill insist on it.
int run(const Val& a, const std::string& cmd) {
  const std::string profile_path = vove::S(a, "profile");
  const Val profile = roduvi_research::load_json(profile_path, Val());
  const std::string workspace = vove::S(a, "workspace");
  if ((cmd == "answer" || cmd == "fill") && profile.is_none())
    throw ApplyError("no " + profile_path +
                     ": copy skills/roduvi-apply/profile.example.json there and fill it in with the user's own "
                     "answers");
  if (cmd == "answer") {
    // A missing --options must reach answer() as nullopt, not as a none value, because an engaged
    // optional replaces the question's own options.
    const Val given = vove::get(a, "options");
    const Val rec = answer(vove::get(a, "question"), profile, vove::get(a, "role"), workspace,
                           given.is_none() ? std::nullopt : std::optional<Val>(given));
    vove::out(json_text(rec) + "\n");
    // Only "filled" exits 0. The statuses "ask", "skip", "role-specific" and "sensitive" exit 1,
    // even when the record carries an answer.
    const Val status = rec.d->at("status");
    return status.is_str() && status.s == "filled" ? 0 : 1;
  }
  if (cmd == "fill") {
    const std::string qpath = vove::S(a, "questions");
    const Val questions = roduvi_research::load_json(qpath, Val());
    // The none default is not a list either, so this one test covers a file that gave nothing and
    // one with the wrong shape.
    if (!questions.is_list()) throw ApplyError(qpath + " must be a JSON list of questions");
    const Val result = fill(*questions.l, profile, vove::get(a, "role"), workspace);
    if (vove::B(a, "out")) save_json(vove::S(a, "out"), result);
    vove::out(vove::B(a, "json") ? json_text(result) + "\n" : vove::control_escape_text(render_fill(result)));
    return 0;
  }
  // answer and fill have returned by now, so neither touches the pipeline file. checklist only
  // reads it, which is why it gets an empty lock.
  const std::string pipeline_path = vove::S(a, "pipeline");
  // The records are written back (the first one creates the file): the lock
  // is held from the read to the save.
  const vove::LockFile lock =
      cmd == "checklist" ? vove::LockFile() : vove::lock_for_update<ApplyError>(pipeline_path, true);
  Val pipeline = load_pipeline(pipeline_path);
  const std::string role_id = vove::S(a, "role");
  if (cmd == "draft") {
    const std::int64_t d = day_or_today(a, "today");
    // record_draft changes the pipeline in memory only. If it throws, the save below is skipped
    // and the file stays as it was.
    record_draft(pipeline, role_id, vove::S(a, "form_url"), vove::get(a, "answers"), vove::date_iso(d));
    save_json(pipeline_path, pipeline);
    vove::print(
        "Recorded as a draft, not submitted. The form is filled in the user's browser: they review it and click "
        "Submit themselves.");
    return 0;
  }
  if (cmd == "checklist") {
    const Val items = checklist(pipeline, role_id, workspace, profile);
    // Only the first five items decide the exit code. With seven items and only the sixth undone,
    // its hint is printed but the result is still 0. The increment comes first in the test so that
    // done items are counted too.
    bool open = false;
    size_t n = 0;
    for (const Val& it : *items.l) {
      const bool done = vove::B(it, "done");
      std::string line = (done ? "[x] " : "[ ] ") + vove::S(it, "item");
      if (!done) line += "  (" + vove::S(it, "how") + ")";
      vove::print(vove::control_escape(line));
      if (++n <= 5 && !done) open = true;
    }
    return open ? 1 : 0;
  }
  // Reached by elimination: a new subcommand without its own returning branch above would fall
  // through and be handled as a submission.
  const std::int64_t d = day_or_today(a, "date");
  record_submitted(pipeline, role_id, vove::S(a, "confirm"), d);
  save_json(pipeline_path, pipeline);
  vove::print("Stage: applied on " + vove::date_iso(d) +
              ". Next: a polite follow-up after 7 days if nothing comes back.");
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "answers";
  p.description = "Application answers, checklist and draft record. Never submits.";
  p.has_subcommand = true;
  // Left optional so that a bare call gets past the parser and reaches the help branch below.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  p.opt({"--profile"}).def("roduvi/profile.json");
  p.opt({"--pipeline"}).def("roduvi/pipeline.json");
  p.opt({"--workspace"}).def("roduvi");
  // The explicit reference return matters here and in req: by default the lambda would return a
  // copy, and options added to it would be lost.
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name);
    s.help = help;
    return s;
  };
  auto req = [](vove::Parser& s, const char* name) -> vove::Arg& {
    vove::Arg& o = s.opt({name});
    o.required = o.required_set = true;
    return o;
  };
  {
    vove::Parser& s = sub("answer", "one question");
    req(s, "--question");
    s.opt({"--options"}).nargs = "*";
    s.opt({"--role"});
  }
  {
    vove::Parser& s = sub("fill", "every question on a form");
    req(s, "--questions").help = "JSON list of the form's questions";
    s.opt({"--role"});
    s.opt({"--out"});
    s.opt({"--json"}).store_true();
  }
  req(sub("checklist", ""), "--role");
  {
    vove::Parser& s = sub("draft", "record the filled, unsubmitted application");
    req(s, "--role");
    req(s, "--form-url");
    s.opt({"--answers"});
    s.opt({"--today"});
  }
  {
    vove::Parser& s = sub("submitted", "record that the user submitted it themselves");
    req(s, "--role");
    req(s, "--confirm").help = "the user's words, for example \"I submitted it\"";
    s.opt({"--date"});
  }
  const Val a = vove::parse_args(p, args);
  const std::string cmd = vove::S(a, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  try {
    return run(a, cmd);
  } catch (const ApplyError& e) {
    // The message can hold a path from the command line, so control characters are escaped before
    // it is printed.
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::roduvi_apply

VEVAZIZOV_REG(reg_apply_answers, "roduvi-apply/answers", vevazizov::roduvi_apply::main);
