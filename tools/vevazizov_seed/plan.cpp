// doze-vodu/plan: the command line, the evaluation of the seed folder that
// build and check share, the build and the check.
#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

// Reads the seed files, derives the figures with gather and judges them with checks, in that order
// because checks needs the gathered data. It writes nothing, so cmd_check can use it as it is,
// while cmd_build calls it under its lock.
Eval evaluate(const vove::Val& args) {
  const std::string dir = vove::S(args, "dir");
  Eval e;
  e.paths = paths_for(dir);
  // Tested before any file is read, so that a missing folder is reported as such and not as a
  // missing config.json.
  if (!vove::is_dir(dir)) throw PlanError("no " + dir + "/ folder here: run plan.py init first");
  // The result is dereferenced at once, which relies on read_json throwing, not returning an empty
  // optional, when required is true.
  e.config = *read_json(e.paths["config.json"], "config (run plan.py init first)", true);
  e.plan = *read_json(e.paths["plan.json"], "plan (run plan.py init first)", true);
  // These three may be absent: the empty optionals travel on to gather and checks, and checks
  // turns each absent file into a flag.
  Opt model = read_json(e.paths["model.json"], "model", false);
  Opt market = read_json(e.paths["market.json"], "market", false);
  Opt competitors = read_json(e.paths["competitors.json"], "competitors", false);
  e.data = gather(e.config, model, market, competitors);
  auto [flags, notes] = checks(e.config, e.plan, model, market, competitors, e.data, e.paths);
  e.flags = std::move(flags);
  e.notes = std::move(notes);
  return e;
}

// Returns 0 even when there are flags: the plan is still written and the flags are printed or put
// in the report. Only cmd_check turns flags into an exit code.
int cmd_build(const vove::Val& args) {
  using vove::Val;
  // The date is parsed first, so a bad --today fails before the lock is taken or a file is
  // touched.
  const long long today = parse_today(vove::S(args, "today"));
  // plan.json is read and written back with this build's figures: held from
  // the read to the rename, so that a build run meanwhile from newer inputs
  // is not replaced by one from older ones.
  const std::string plan_path = paths_for(vove::S(args, "dir")).at("plan.json");
  // The lock is a named local, so it lives until the function returns; as an unnamed temporary it
  // would end with this statement, before evaluate reads plan.json.
  const vove::LockFile lock = vove::lock_for_update<PlanError>(plan_path, false, "plan.py command");
  Eval e = evaluate(args);
  // The whole text is rendered before the first write, so an error while rendering leaves plan.md
  // and plan.json as they were.
  std::string md = render(e.config, e.plan, e.data, e.flags, e.notes, today);
  write_file(e.paths["plan.md"], md);
  Val startup = pgo(e.config, "startup", Val::dict());
  Val founder = pgo(e.config, "founder", Val::dict());
  Val output = Val::dict();
  // The old plan is copied first and the computed keys are set over it. Whatever else plan.json
  // holds, such as its sections and team, is carried into the new file, while the figures of the
  // last build are replaced.
  for (const auto& kv : e.plan.d->items) output.d->set(kv.first, kv.second);
  Val st = Val::dict();
  // Each of these keys is set even when config.json lacks it, with None as the value, so readers
  // of plan.json find the same set of keys.
  for (const char* k : {"name", "one_liner", "sector", "stage", "geography", "raise", "instrument"})
    st.d->set(k, pget(startup, k, Val()));
  output.d->set("startup", st);
  Val fo = Val::dict();
  fo.d->set("name", pgo(founder, "name", Val("")));
  fo.d->set("email", pgo(founder, "email", Val("")));
  output.d->set("founder", fo);
  output.d->set("numbers", e.data);
  output.d->set("flags", seed_deck::str_list(e.flags));
  output.d->set("notes", seed_deck::str_list(e.notes));
  output.d->set("built", Val(vove::date_iso(today)));
  write_json(e.paths["plan.json"], output);

  long long written = 0;
  // Counted on the new output, not on the plan as read. The 9 in the message below is fixed text
  // and does not follow the length of this list.
  for (const Sec& s : section_list(output))
    if (!s.text.empty()) ++written;

  // This branch prints the report and returns, so none of the readable lines below get mixed into
  // the JSON.
  if (vove::B(args, "json")) {
    Val report = seed::obj({{"wrote", seed_deck::str_list({e.paths["plan.md"], e.paths["plan.json"]})},
                            {"sections_written", Val(written)},
                            {"flags", seed_deck::str_list(e.flags)},
                            {"notes", seed_deck::str_list(e.notes)},
                            {"numbers", e.data}});
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;  // printed, with the plan's own texts
    vove::out(vove::dumps(report, o) + "\n");
    return 0;
  }
  vove::out(vove::control_escape_text(vove::pystr(pgo(startup, "name", Val("Your startup"))) + ": business plan, " + std::to_string(written) +
            " of 9 sections written.\n"));
  // Without unit economics the two summary lines are left out and the rest is still printed.
  Val ue = pget(e.data, "unit_economics", Val());
  if (vove::truthy(ue)) {
    auto at = [&](const char* k) { return S_(ue, k); };
    auto m2 = [&](const char* k) { return seed_deck::money(D(at(k), "a number"), 2); };
    vove::out(vove::control_escape_text("  Per " + vove::ljust(vove::pystr(at("unit")), 8) + " price " + m2("price") + ", take " +
              pct(D(at("take_rate_pct"), "a number"), 1) + " = " + m2("revenue_per_order") + ", contribution " +
              m2("contribution_per_order") + "\n"));
    // The ratio can be None, and then the line is dropped along with the payback.
    if (!at("ltv_cac").is_none())
      vove::out(vove::control_escape_text("  LTV:CAC      " + vove::pystr(at("ltv_cac")) + "x, CAC payback " +
                vove::pystr(at("cac_payback_months")) + " months\n"));
  }
  print_checks(e.flags, e.notes);
  vove::out(vove::control_escape_text("Wrote " + e.paths["plan.md"] + " and " + e.paths["plan.json"] + ".\n"));
  // Only flags change the next step; notes are advice and do not hold the deck back.
  if (e.flags.empty())
    vove::out("Next: /riru-didi turns plan.json into the 10-slide deck.\n");
  else
    vove::out("Next: fix the items marked FIX, build again, then /riru-didi.\n");
  return 0;
}

// Runs the same evaluation as a build but writes no file and takes no lock. The exit code is 1
// when there is at least one flag, with or without --json, and notes alone leave it at 0.
int cmd_check(const vove::Val& args) {
  Eval e = evaluate(args);
  if (vove::B(args, "json")) {
    vove::Val report = seed::obj({{"ok", vove::Val(e.flags.empty())},
                                  {"flags", seed_deck::str_list(e.flags)},
                                  {"notes", seed_deck::str_list(e.notes)}});
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;  // printed, with the plan's own texts
    vove::out(vove::dumps(report, o) + "\n");
  } else {
    print_checks(e.flags, e.notes);
  }
  return e.flags.empty() ? 0 : 1;
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "plan.py";
  p.description = "Business Planner (doze-vodu): the idea, turned into a business plan.";
  p.opt({"--dir"}).def("seed").help = "the seed/ folder (default ./seed)";
  p.has_subcommand = true;
  // A command line without a subcommand therefore gets through the parser and is left to
  // seed::run_command.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  // Lets --dir stand after the subcommand as well as before it. The repeated option sets no
  // default here; the default "seed" is on the main parser.
  auto dir_again = [](vove::Parser& s) { s.opt({"--dir"}).suppressed = true; };

  vove::Parser& init = p.sub("init");
  init.help = "write seed/config.json and the plan.json skeleton";
  init.opt({"--name"});
  init.opt({"--one-liner"});
  init.opt({"--tagline"}).help = "the short line for the deck's title slide";
  init.opt({"--sector"});
  init.opt({"--stage"}).def("seed");
  init.opt({"--geography"});
  vove::Arg& raise = init.opt({"--raise"});
  // The value is stored as raise_ because raise is a reserved word in Python; code that reads the
  // arguments must use that name.
  raise.dest = "raise_";
  raise.metavar = "AMOUNT";
  raise.metavar_set = true;
  raise.help = "1500000, $1.5M or 750k";
  init.opt({"--instrument"}).help = "e.g. \"post-money SAFE\" or \"priced equity\"";
  init.opt({"--founder"}).help = "the founder's name";
  init.opt({"--email"}).help = "the founder's own work email (outreach goes from it)";
  init.opt({"--address"}).help = "the company's mailing address (outreach emails carry it)";
  init.opt({"--brand"}).help = "brand colour, #RRGGBB";
  init.opt({"--ink"}).help = "text colour, #RRGGBB";
  init.opt({"--accent"}).help = "accent colour, #RRGGBB";
  init.opt({"--force"}).store_true().help = "replace an existing config.json and plan.json";
  dir_again(init);

  vove::Parser& build = p.sub("build");
  build.help = "write seed/plan.md and the numbers into plan.json";
  build.opt({"--today"}).help = "the build date, YYYY-MM-DD (default today)";
  build.opt({"--json"}).store_true();
  dir_again(build);

  vove::Parser& check = p.sub("check");
  check.help = "the checks only";
  check.opt({"--json"}).store_true();
  dir_again(check);

  vove::Val a = vove::parse_args(p, args);
  // Whatever is neither build nor init runs the check, so a new subcommand needs its own branch
  // here.
  return seed::run_command<PlanError>(p, a, "plan.py: ", [&](const std::string& cmd) {
    if (cmd == "build") return cmd_build(a);
    if (cmd == "init") return cmd_init(a);
    return cmd_check(a);
  });
}

VEVAZIZOV_REG(packtool_reg_plan, "doze-vodu/plan", main);

}  // namespace vevazizov::seed_plan
