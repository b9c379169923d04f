// prospector/leads: audit, rank, add, draft and record, in the order of the
// work. audit and rank need no pipeline; add and record save it once, before
// printing; draft only prints. The tool never sends anything.
#include <cmath>
#include <thread>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/leads.h"

namespace vevazizov::closer_prospect {

using closer::at;
using vove::Val;

namespace {

// Connects the command line to the audit and lead functions. main parses the arguments and picks
// one command, whose return value is the exit code. The commands hand work on through files: rank
// writes the lead file, add reads it into the pipeline, and draft and record then work from the
// contacts and deals stored there. Text that may come from a site or a lead is escaped before it
// is printed.
vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "leads.py", "Find leads and write the cold outreach.");
  // One path serves as the default for both rank's --out and add's --leads, so add finds what rank
  // wrote without options.
  const std::string leads_file = vove::path_join("closer", "leads.json");
  vove::Parser& au = p.sub("audit");
  au.pos("url");
  au.opt({"--type"}).def("");
  vove::Parser& rk = p.sub("rank");
  rk.opt({"--csv"}).required = true;
  rk.opt({"--offer"});
  rk.opt({"--out"}).def(Val(leads_file));
  vove::Arg& wait = rk.opt({"--wait"});
  wait.type = "float";
  wait.def_float(2.0);
  vove::Parser& ad = p.sub("add");
  ad.opt({"--leads"}).def(Val(leads_file));
  vove::Arg& top = ad.opt({"--top"});
  top.type = "int";
  top.def(10);
  vove::Arg& value = ad.opt({"--value"});
  value.type = "float";
  value.def(0);
  ad.opt({"--today"});
  vove::Parser& dr = p.sub("draft");
  dr.opt({"--contact"}).required = true;
  dr.opt({"--gap"});
  dr.opt({"--offer"});
  vove::Parser& rc = p.sub("record");
  rc.opt({"--contact"}).required = true;
  rc.opt({"--text"});
  rc.opt({"--text-file"});
  rc.opt({"--subject"});
  rc.opt({"--approval"}).required = true;
  // The time is required because record takes the day for the cap from it.
  rc.opt({"--at"}).required = true;
  return p;
}

bool given(const Val& a, const std::string& key) { return vove::truthy(vove::get(a, key)); }

// A page that could not be loaded is reported in the output and still returns 0.
int cmd_audit(const Val& a) {
  const Val rec = audit(vove::S(a, "url"), vove::S(a, "type"));
  std::string line = closer::str_of(at(rec, "url")) + "  ";
  if (vove::truthy(at(rec, "ok")))
    line += "(" + vove::pystr(at(rec, "seconds")) + " s)";
  else
    line += "could not load: " + closer::str_of(at(rec, "error"));
  // The page's address and what it lacks quote the site: control bytes escaped.
  vove::print(vove::control_escape(line));
  const std::vector<Val>& gaps = closer::lst(at(rec, "gaps"));
  for (const Val& gap : gaps) vove::print("  gap: " + vove::control_escape(vove::pystr(at(gap, "why"))));
  if (gaps.empty()) vove::print("  no gaps found");
  return 0;
}

// Audits the rows one after another, ranks them, saves the file and only then prints the table.
// The printed lines are a shortened view; the file holds the full records.
int cmd_rank(const Val& a) {
  const std::vector<Val> rows = read_csv(vove::S(a, "csv"));
  const double wait = vove::to_float(vove::get(a, "wait"));
  std::vector<Val> audits;
  for (std::size_t i = 0; i < rows.size(); i++) {
    // The pause falls between fetches, not before the first: three rows with a wait of 2 pause for
    // 4 seconds in all. Rounding up keeps a tiny positive wait from becoming zero, and a zero or
    // negative wait skips the pause.
    if (i > 0 && wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<long long>(std::ceil(wait * 1e9))));
    const Val& row = rows[i];
    const Val* type = row.d->get("type");
    // Exactly one audit is added per row, in row order, because rank pairs the two lists by index.
    audits.push_back(audit(closer::str_of(at(row, "website")), type ? vove::pystr(*type) : std::string()));
    // Progress goes to the error stream, so standard output carries just the ranking.
    vove::eprint("  checked " + vove::control_escape(vove::pystr(at(row, "name"))));
  }
  std::vector<Val> leads = rank(rows, audits);
  const Val offer = vove::get(a, "offer");
  // --offer replaces the offer of every row; without it each lead keeps the one from its own
  // column, if any.
  for (Val& lead : leads) lead.d->set("offer", vove::truthy(offer) ? offer : vove::get(lead, "offer"));
  const std::string out = vove::S(a, "out");
  const std::size_t cut = out.find_last_of("/\\");
  // The folder must exist before the write. "closer/leads.json" gives "closer", a bare
  // "leads.json" gives ".", and "/leads.json" keeps the root slash instead of becoming empty.
  vove::makedirs(cut == std::string::npos ? "." : cut == 0 ? out.substr(0, 1) : out.substr(0, cut));
  vove::DumpOpts opts;
  opts.indent = 2;
  opts.ensure_ascii = false;
  // Written whole: an interrupted run never leaves half a lead file (it cost
  // one fetch per lead to make).
  vove::write_replace(out, vove::dumps(Val::list(leads), opts, 0));
  for (const Val& lead : leads) {
    const Val who = vove::get(lead, "who");
    const Val why = vove::get(lead, "why");
    vove::print(vove::control_escape(
        vove::rjust(std::to_string(vove::to_int(at(lead, "score"))), 3) + "  " +
        vove::ljust(vove::cpslice(closer::str_of(at(lead, "name")), 0, 30), 30) + " " +
        vove::ljust(vove::cpslice(vove::truthy(who) ? closer::str_of(who) : std::string(), 0, 20), 20) + " " +
        (vove::truthy(why) ? vove::pystr(why) : std::string("-"))));
  }
  vove::print(vove::control_escape_text("Saved " + std::to_string(leads.size()) + " leads to " + out));
  return 0;
}

// Every lead is taken in before the single save, so an exception on the way leaves the pipeline
// file unwritten. Skipped leads are listed with their reason and do not change the exit code.
int cmd_add(Val& pipeline, const Val& a, const std::string& file) {
  const Val leads = vove::loads(vove::read_text(vove::S(a, "leads"), false, false));
  Val value = vove::get(a, "value");
  if (value.is_float()) {
    if (std::isnan(value.f)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
    if (std::isinf(value.f)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
    // A whole amount is stored as an integer, so 1500.0 becomes 1500 while 1500.5 stays a float.
    // The bound keeps the cast inside the 64-bit range, and NaN and infinity have been refused
    // above.
    if (value.f == std::floor(value.f) && std::fabs(value.f) < 9.2e18) value = Val(static_cast<long long>(value.f));
  }
  const std::vector<Val>& list = closer::lst(leads);
  const std::int64_t today = closer::today_arg(vove::get(a, "today"));
  const Intake in = add_leads(pipeline, list, vove::to_int(vove::get(a, "top")), value, today);
  closer::save(pipeline, file);
  vove::print(vove::control_escape_text("Added " + std::to_string(in.added.size()) + " leads: " + vove::join(in.added, ", ")));
  for (const auto& [lead, why] : in.skipped) vove::print(vove::control_escape_text("  skipped " + lead + ": " + why));
  return 0;
}

// The templates are read anew on each run, and the draft is printed with its open placeholders
// listed after it, so the user sees what must be filled in before record will accept the text.
int cmd_draft(const Val& pipeline, const Val& a) {
  const Val templates = vove::loads(vove::read_text(vevazizov::skill_file("openers.json"), false, false));
  const Draft d = draft(pipeline, templates, vove::S(a, "contact"), vove::get(a, "gap"), vove::get(a, "offer"));
  vove::out(vove::control_escape_text("To: " + d.to + "\nSubject: " + d.subject + "\n\n" + d.body + "\n"));
  if (!d.fills.empty()) vove::out(vove::control_escape_text("\nFill before it can go: " + vove::join(d.fills, ", ") + "\n"));
  return 0;
}

int cmd_record(Val& pipeline, const Val& a, const std::string& file) {
  Val text = vove::get(a, "text");
  // The sent text goes into the pipeline, which must stay valid UTF-8.
  if (given(a, "text_file")) text = Val(vove::strip(vove::read_text_utf8(vove::S(a, "text_file"))));
  if (!vove::truthy(text)) throw ProspectError("Give --text or --text-file: exactly what went out.");
  const auto [ok, message] = record(pipeline, vove::S(a, "contact"), closer::str_of(text), vove::get(a, "approval"),
                                    vove::S(a, "at"), vove::get(a, "subject"));
  // A refusal saves nothing and returns 1, which lets a calling script tell it from a logged
  // opening.
  if (ok) closer::save(pipeline, file);
  vove::print(vove::control_escape_text(message));
  return ok ? 0 : 1;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  const std::string cmd = vove::S(a, "cmd");
  const std::string file = vove::S(a, "file");
  // The commands run inside this wrapper so that a ProspectError thrown at any depth reaches
  // report_errors.
  return closer::report_errors<ProspectError>([&] {
    // rank and audit are handled before the pipeline is loaded, so they work without one.
    if (cmd == "rank") return cmd_rank(a);
    if (cmd == "audit") return cmd_audit(a);
    // The flag is false just for draft, the one remaining command that does not save.
    closer::Loaded run = closer::load_run(file, cmd != "draft");
    Val& pipeline = run.pipeline;
    if (cmd == "add") return cmd_add(pipeline, a, file);
    if (cmd == "draft") return cmd_draft(pipeline, a);
    // record is what is left after the other four names. A new subcommand needs its own branch
    // above, or it would run as record.
    return cmd_record(pipeline, a, file);
  });
}

}  // namespace vevazizov::closer_prospect

VEVAZIZOV_REG(reg_prospect, "prospector/leads", vevazizov::closer_prospect::main);
