// pipeline/deals: keeps the sales pipeline by hand. It creates the file with
// the user's own details, adds or updates contacts and deals, moves deals
// through the stages, prints the board or one deal, and validates the file.
// Every write goes through `save`, which validates first, so a refused change
// leaves the file exactly as it was.
#include <cmath>
#include <sys/stat.h>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer {

using vove::Val;

namespace {

// The user's own record, in the order init writes it.
const char* const ME[] = {"name",  "company", "email",  "address",    "timezone", "phone",
                          "offer", "price",   "plan_b", "value_line", "proof"};

// The init options are generated from ME, the same table cmd_init reads them back with, so a new
// field needs adding only there. --value is the one option typed as a number; the --today options
// are turned into a day by today_arg inside the commands.
vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "deals.py", "Keep the sales pipeline: contacts, deals, stages and the board.");
  vove::Parser& init = p.sub("init");
  init.help = "create the pipeline file with your own details";
  for (const char* key : ME) init.opt({std::string("--") + key});
  vove::Parser& contact = p.sub("contact");
  contact.help = "add or update a contact";
  for (const char* key : {"--id", "--name", "--title", "--company", "--email", "--phone", "--website", "--source",
                          "--notes"})
    contact.opt({key});
  vove::Parser& deal = p.sub("deal");
  deal.help = "add or update a deal";
  for (const char* key : {"--id", "--contact", "--title", "--stage", "--close", "--next", "--currency", "--revisit"})
    deal.opt({key});
  deal.opt({"--value"}).type = "float";
  deal.opt({"--today"});
  vove::Parser& mv = p.sub("move");
  mv.help = "move a deal to another stage";
  mv.opt({"--deal"}).required = true;
  mv.opt({"--stage"}).required = true;
  for (const char* key : {"--reason", "--next", "--today"}) mv.opt({key});
  vove::Parser& board_cmd = p.sub("board");
  board_cmd.help = "print the open deals by stage";
  board_cmd.opt({"--today"});
  vove::Parser& show_cmd = p.sub("show");
  show_cmd.help = "print one deal with its history";
  show_cmd.opt({"--deal"}).required = true;
  vove::Parser& validate_cmd = p.sub("validate");
  validate_cmd.help = "check the pipeline file";
  return p;
}

Val opt(const Val& a, const char* key) { return vove::get(a, key); }

int cmd_init(const Val& a, const std::string& path) {
  // Two first runs at once must not both find no file and both create it.
  const vove::LockFile lock = vove::lock_for_update<PipelineError>(path, true);
  struct stat st{};
  // The lock is a local of this function, so it is still held during the save below, and a second
  // run cannot slip in between this test and the write.
  if (::stat(vove::locked_target(path).c_str(), &st) == 0) throw PipelineError(path + " already exists; nothing changed.");
  Val me = Val::dict();
  // Every key in ME is set, including those whose option was left out, so the record has the same
  // keys in the same order for each new file.
  for (const char* key : ME) me.d->set(key, opt(a, key));
  save(empty(me), path);
  vove::print(vove::control_escape("Created " + path));
  // Only a reminder: the file has already been saved, and the command still returns 0.
  if (!vove::truthy(me.d->at("address")))
    vove::print("Add --address before any cold email: the law needs a postal address in it.");
  return 0;
}

// Creates or updates through upsert_contact, then saves. Fields for options that were not given
// are passed along too, so telling "not given" from "given" is left to that function.
int cmd_contact(Val& pipeline, const Val& a, const std::string& path) {
  Val id = opt(a, "id");
  // Without --id the id is derived from the name and company together, so a later update that
  // leaves --id out must repeat both to arrive at the same contact.
  if (!vove::truthy(id)) id = Val(slug(vove::S(a, "name") + " " + vove::S(a, "company")));
  Fields fields = {{"id", id}};
  for (const char* key : {"name", "title", "company", "email", "phone", "website", "source", "notes"})
    fields.emplace_back(key, opt(a, key));
  upsert_contact(pipeline, fields);
  save(pipeline, path);
  vove::print(vove::control_escape("Saved contact " + vove::pystr(id)));
  return 0;
}

// A whole amount is stored as an int (1500.0 becomes 1500), as the file has
// always held it; NaN and the infinities have no integer form.
Val deal_value(const Val& v) {
  // No --value was given; the none is passed on as it is and not turned into 0.
  if (v.is_none()) return v;
  const double x = v.f;
  if (std::isnan(x)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(x)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
  // The bound lies just under the largest long long, about 9.22e18, because casting a larger
  // double would be undefined behaviour. 1500.5 fails the first test and stays a float.
  if (x == std::trunc(x) && std::fabs(x) < 9.2e18) return Val(static_cast<long long>(x));
  return v;
}

// The amount and the date are converted before the upsert, so a value that cannot be converted
// stops the command while the pipeline is still unchanged.
int cmd_deal(Val& pipeline, const Val& a, const std::string& path) {
  const Val value = deal_value(opt(a, "value"));
  const std::int64_t today = today_arg(opt(a, "today"));
  // This is where option names become stored field names: `contact` to `contact_id`, `close` to
  // `close_date` and `next` to `next_step`.
  upsert_deal(pipeline, today,
              {{"id", opt(a, "id")},
               {"contact_id", opt(a, "contact")},
               {"title", opt(a, "title")},
               {"stage", opt(a, "stage")},
               {"value", value},
               {"close_date", opt(a, "close")},
               {"next_step", opt(a, "next")},
               {"currency", opt(a, "currency")},
               {"revisit", opt(a, "revisit")}});
  save(pipeline, path);
  vove::print(vove::control_escape("Saved deal " + vove::S(a, "id")));
  return 0;
}

// Leaves the stage change to move and uses the deal it returns for the message. That message is
// printed after the save, so a refused save never reports the deal as moved.
int cmd_move(Val& pipeline, const Val& a, const std::string& path) {
  const std::int64_t today = today_arg(opt(a, "today"));
  Val deal = move(pipeline, vove::S(a, "deal"), vove::S(a, "stage"), today, opt(a, "reason"), opt(a, "next"));
  save(pipeline, path);
  vove::print(vove::control_escape(vove::pystr(at(deal, "title")) + " is now " + vove::pystr(at(deal, "stage"))));
  return 0;
}

// Warnings are printed but do not count: a file with two warnings and no errors still ends in OK
// and exit code 0. Any error gives 1, so a script can rely on the exit code.
int cmd_validate(const Val& pipeline) {
  Findings f = validate(pipeline);
  for (const std::string& e : f.errors) vove::print(vove::control_escape_text("ERROR " + e));
  for (const std::string& w : f.warnings) vove::print(vove::control_escape_text("warn  " + w));
  vove::print(f.errors.empty() ? std::string("OK") : std::to_string(f.errors.size()) + " errors");
  return f.errors.empty() ? 0 : 1;
}

}  // namespace

// Runs one subcommand and turns a PipelineError into a message with exit code 1. Other exceptions
// are not caught here, so the errors deal_value raises for NaN or infinity pass on to the caller.
int deals_main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  const std::string cmd = vove::S(a, "cmd");
  const std::string path = vove::S(a, "file");
  try {
    // Must come before load_run, because init is the command that creates the file the others
    // load.
    if (cmd == "init") return cmd_init(a, path);
    // The flag is true for the three commands that go on to save; `board`, `show` and `validate`
    // only read.
    Loaded run = load_run(path, cmd == "contact" || cmd == "deal" || cmd == "move");
    Val& pipeline = run.pipeline;
    if (cmd == "contact") return cmd_contact(pipeline, a, path);
    if (cmd == "deal") return cmd_deal(pipeline, a, path);
    if (cmd == "move") return cmd_move(pipeline, a, path);
    if (cmd == "board") {
      vove::print(vove::control_escape_text(board(pipeline, today_arg(opt(a, "today")))));
      return 0;
    }
    if (cmd == "show") {
      vove::print(vove::control_escape_text(show(pipeline, vove::S(a, "deal"))));
      return 0;
    }
    // Reached by the one remaining subcommand, `validate`. A new subcommand needs its own test
    // above, or it would end up here.
    return cmd_validate(pipeline);
  } catch (const PipelineError& e) {
    vove::eprint(e.what());
    return 1;
  }
}

}  // namespace vevazizov::closer

VEVAZIZOV_REG(reg_deals, "pipeline/deals", vevazizov::closer::deals_main);
