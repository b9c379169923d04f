// roduvi-tracker/pipeline: the command line, loading and creating the file,
// and the small helpers every subcommand shares.
#include <sys/stat.h>

#include <functional>
#include <map>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

using vove::Val;

// Builds a new dict with fresh lists on every call, so a caller may fill in the result without
// affecting another caller's. load and cmd_init both start from this shape.
Val empty_pipeline() {
  Val p = Val::dict();
  roduvi_followup::upd(p, {{"roles", Val::list()}, {"contacts", Val::list()}, {"threads", Val::list()}});
  return p;
}

namespace {
// Where this run holds the file's lock, the file the lock found.
bool path_exists(const std::string& path) {
  struct stat st;
  // Any stat failure counts as absent, not just a missing file: a folder on the way that can't be
  // searched gives false too.
  return ::stat(vove::locked_target(path).c_str(), &st) == 0;
}
}  // namespace

// Returns a dict in which roles, contacts and threads are present and not null. With must_exist
// false, a missing file yields an empty pipeline in memory and nothing is written; the file
// appears only once a caller saves.
Val load(const std::string& path, bool must_exist) {
  if (!path_exists(path)) {
    if (must_exist) throw PipelineError("no pipeline at " + path + " (run: revizezo.re init)");
    return empty_pipeline();
  }
  Val p;
  // The read sits outside the try, so only parse errors are reworded as "not valid JSON"; a
  // failure to read keeps its own error.
  const std::string text = vove::read_text(path);
  try {
    p = vove::loads(text);
  } catch (const vove::JSONDecodeError& e) {
    throw PipelineError(path + " is not valid JSON: " + e.what());
  }
  if (!p.is_dict()) throw PipelineError(path + " must hold a JSON object with roles, contacts and threads");
  // Fills gaps in memory only. A file holding {"roles": null} comes back with three empty lists,
  // but a value of another wrong type, such as "roles": 5, passes through unchanged, so callers
  // can't assume a list.
  for (const char* k : {"roles", "contacts", "threads"}) {
    const Val* v = p.d->get(k);
    if (!v || v->is_none()) p.d->set(k, Val::list());
  }
  return p;
}

// Only ever adds an "s": 1 gives "1 role", 0 gives "0 roles". Pass words whose plural is formed
// that way.
std::string plural(int64_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Follows Python's len(): strings, lists and dicts have a length, and any other value, None
// included, throws a TypeError instead of counting as 0.
int64_t pylen(const Val& v) {
  if (v.is_str()) return static_cast<int64_t>(vove::cplen(v.s));
  if (v.is_list()) return static_cast<int64_t>(v.l->size());
  if (v.is_dict()) return static_cast<int64_t>(v.d->size());
  throw vove::PyErr("TypeError", std::string("object of type '") + vove::type_name(v) + "' has no len()");
}

Val strs(const std::vector<std::string>& texts) { return vove::strlist(texts); }

void option_hook(vove::Parser& sub) {
  // Hidden and without a default of its own, so a --file given before the
  // subcommand name stands unless it is given again after it.
  sub.opt({"--file"}).suppressed = true;
  sub.opt({"--today"}).help = "YYYY-MM-DD (default: the computer's date)";
}

void pipeline_parser(vove::Parser& p, const char* prog, const char* description) {
  p.prog = prog;
  p.description = description;
  p.opt({"--file"}).def("roduvi/pipeline.json").help = "pipeline file (default roduvi/pipeline.json)";
  p.has_subcommand = true;
  // Lets a bare command line through the parser, so that main can answer it with the help text.
  // The "cmd" below is the key main reads the chosen subcommand from.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
}

// Returns a reference to the subparser held by p, so options added through it land in the tree
// main parses with. Adding subcommands this way is what gives them --file and --today.
vove::Parser& hooked_sub(vove::Parser& p, const char* name, const char* help) {
  vove::Parser& s = p.sub(name);
  s.help = help;
  option_hook(s);
  return s;
}

vove::Arg& required_opt(vove::Parser& sub, const char* name) {
  vove::Arg& a = sub.opt({name});
  a.required = a.required_set = true;
  return a;
}

int cmd_init(const Val& a) {
  const std::string path = vove::S(a, "file");
  // main already holds the lock for init here, so another run that takes the same lock can't
  // create the file between this check and the save.
  if (path_exists(path)) throw PipelineError(path + " already exists; nothing changed");
  roduvi_followup::save(path, empty_pipeline());
  vove::print("Created " + path + " (roles, contacts, threads: all empty)");
  return 0;
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  pipeline_parser(p, "pipeline", "The roduvi pipeline: roles, contacts and threads in roduvi/pipeline.json.");
  auto sub = [&](const char* name, const char* help) -> vove::Parser& { return hooked_sub(p, name, help); };
  auto flag = [](vove::Parser& s, const char* name) { s.opt({name}).store_true(); };
  auto req = required_opt;

  sub("init", "create an empty pipeline");
  flag(sub("validate", "check the file against the schema (exit 1 on errors)"), "--json");
  {
    vove::Parser& s = sub("add-role", "add a role");
    req(s, "--company");
    req(s, "--title");
    s.opt({"--url"});
    s.opt({"--stage"}).choices = STAGES;
    for (const char* o : {"--applied", "--next-step", "--next-date", "--notes", "--id"}) s.opt({o});
    flag(s, "--force");
  }
  {
    vove::Parser& s = sub("update-role", "change fields on a role");
    // There is no --stage here: an existing role changes stage through move, where the stage is a
    // required argument.
    s.pos("id");
    for (const char* o : {"--company", "--title", "--url", "--applied", "--next-step", "--next-date", "--notes"})
      s.opt({o});
    flag(s, "--clear-next");
  }
  {
    vove::Parser& s = sub("move", "move a role to a stage");
    s.pos("id");
    s.pos("stage").choices = STAGES;
    s.opt({"--next-step"});
    s.opt({"--next-date"});
  }
  {
    vove::Parser& s = sub("add-contact", "add a contact");
    req(s, "--name");
    req(s, "--company");
    for (const char* o : {"--role", "--linkedin", "--email", "--email-confidence", "--source", "--notes", "--id"})
      s.opt({o});
    flag(s, "--force");
  }
  {
    vove::Parser& s = sub("update-contact", "change fields on a contact");
    s.pos("id");
    for (const char* o :
         {"--name", "--role", "--company", "--linkedin", "--email", "--email-confidence", "--source", "--notes"})
      s.opt({o});
  }
  {
    vove::Parser& s = sub("summary", "counts by stage, next steps, stale roles");
    // The default is already a number; the int type makes a typed "21" arrive as a number as well.
    vove::Arg& d = s.opt({"--stale-days"}).def(14);
    d.type = "int";
    flag(s, "--json");
  }
  {
    vove::Parser& s = sub("stale", "active roles with no activity and nothing scheduled");
    s.opt({"--days"}).def(14).type = "int";
  }
  {
    vove::Parser& s = sub("next", "next steps and follow-ups coming up");
    s.opt({"--days"}).def(7).type = "int";
  }
  sub("show", "one role or contact with its threads").pos("id");
  {
    vove::Parser& s = sub("export", "write roles, contacts or threads as CSV");
    vove::Arg& w = s.opt({"--what"}).def("roles");
    w.choices = {"roles", "contacts", "threads"};
    s.opt({"--out"});
  }

  // Parsing comes before locking, so a mistyped command line never touches the pipeline file.
  const Val a = vove::parse_args(p, args);
  const std::string cmd = vove::S(a, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  // Keys must match the names given to sub above. A name known only to the parser ends in the
  // silent return 2 below; one found only here can't be reached from the command line.
  static const std::map<std::string, std::function<int(const Val&)>> cmds = {
      {"init", cmd_init},
      {"validate", cmd_validate},
      {"add-role", cmd_add_role},
      {"update-role", cmd_update_role},
      {"move", cmd_move},
      {"add-contact", cmd_add_contact},
      {"update-contact", cmd_update_contact},
      {"summary", cmd_summary},
      {"stale", cmd_stale},
      {"next", cmd_next},
      {"show", cmd_show},
      {"export", cmd_export},
  };
  auto it = cmds.find(cmd);
  if (it == cmds.end()) return 2;
  try {
    // A command that changes the file holds its lock from the read to the
    // save, so that parallel runs of the job-hunt tools never lose each
    // other's changes; the ones that may create the file make its folder.
    vove::LockFile lock;
    // A new command that saves the file must be named in one of these two branches. Commands in
    // neither, such as show or summary, run without taking the lock.
    if (cmd == "init" || cmd == "add-role" || cmd == "add-contact")
      lock = vove::lock_for_update<PipelineError>(vove::S(a, "file"), true);
    else if (cmd == "update-role" || cmd == "move" || cmd == "update-contact")
      lock = vove::lock_for_update<PipelineError>(vove::S(a, "file"));
    // The handler runs while lock is in scope. It is destroyed when the handler returns or throws,
    // so before the catch below prints its message.
    return it->second(a);
  } catch (const PipelineError& e) {
    // Only PipelineError becomes a one-line message and status 2; other exceptions pass on to
    // whoever called main.
    vove::eprint(std::string("pipeline: ") + e.what());
    return 2;
  }
}

}  // namespace vevazizov::roduvi_tracker

VEVAZIZOV_REG(reg_pipeline, "roduvi-tracker/pipeline", vevazizov::roduvi_tracker::main);
