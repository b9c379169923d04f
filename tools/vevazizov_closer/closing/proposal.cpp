// proposal-writer/proposal: a short priced proposal for one deal, drafted with
// placeholders for what only the call can tell, and the record of its sending
// once every placeholder is filled and the user said yes. The prices recorded
// are read back from the file's own option table, so hand edits count.
#include <algorithm>
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace vevazizov::closer_proposal {

using closer::at;
using closer::cget;
using closer::g;
using vove::Val;

// Thrown while drafting for input the user can correct. main prints the message alone and returns
// 1. The record step reports its refusals differently, as a false result with a message.
struct ProposalError : std::runtime_error {
  explicit ProposalError(const std::string& message) : std::runtime_error(message) {}
};

namespace {

Val oget(const Val& option, const std::string& key, const Val& def) { return g(option, key, def); }

// A missing price counts as 0, so an option may give only setup or only monthly.
double num_or0(const Val& option, const std::string& key) { return closer::numv(oget(option, key, Val(0))); }

// Twelve months plus the one-time setup: monthly 300 and setup 500 give 4100.
double first_year(const Val& option) { return num_or0(option, "monthly") * 12 + num_or0(option, "setup"); }

// Leaves out a part that is zero or missing, so a setup-only option shows no "/month". For options
// that passed check_options at least one part remains, so the price cell is not blank.
std::string price_line(const Val& option) {
  std::vector<std::string> pieces;
  if (vove::truthy(oget(option, "setup", Val()))) pieces.push_back(closer::money(closer::numv(at(option, "setup"))) + " setup");
  if (vove::truthy(oget(option, "monthly", Val())))
    pieces.push_back(closer::money(closer::numv(at(option, "monthly"))) + "/month");
  return vove::join(pieces, " + ");
}

// Stops at the first problem found. Name and includes are tested before the price because the
// price message quotes the option's name.
void check_options(const Val& options) {
  const std::vector<Val>& list = closer::lst(options);
  if (list.empty() || list.size() > 3) throw ProposalError("Give 1 to 3 options. More than 3 makes it harder to say yes.");
  for (const Val& option : list) {
    for (const char* key : {"name", "includes"})
      if (!vove::truthy(oget(option, key, Val()))) throw ProposalError(std::string("Every option needs ") + key + ".");
    const double setup = num_or0(option, "setup");
    // Written as "not at least 0" so that NaN is refused along with negative numbers. Each later
    // test runs only if the earlier one passed; setup 0 with monthly 0 gets as far as the
    // first-year total and fails there, since the total is 0.
    bool bad = !(setup >= 0);
    if (!bad) {
      const double monthly = num_or0(option, "monthly");
      bad = !(monthly >= 0);
      // A NaN price fails as well: it compares false with everything.
      if (!bad) bad = !(first_year(option) != 0) || std::isnan(first_year(option));
    }
    if (bad) throw ProposalError("Option " + vove::pystr(at(option, "name")) + " needs a price (setup and/or monthly).");
  }
  // Recommending none is allowed; build then adds no "(recommended)" label.
  std::size_t recommended = 0;
  for (const Val& option : list)
    if (vove::truthy(oget(option, "recommended", Val()))) ++recommended;
  if (recommended > 1) throw ProposalError("Recommend one option at most.");
}

// Supplies the bullets under "Where you are today" from the deal's history: text that came in from
// the client, and notes of calls whatever their direction. Activities without text are passed
// over.
std::vector<std::string> their_words(const Val& pipeline, const Val& deal) {
  std::vector<std::string> out;
  for (const Val& a : closer::history(pipeline, std::nullopt, at(deal, "id"))) {
    const bool has_text = vove::truthy(g(a, "text", Val()));
    if (closer::is(g(a, "direction", Val()), "in") && has_text) out.push_back(vove::pystr(at(a, "text")));
    if (closer::is(at(a, "type"), "call") && has_text) out.push_back(vove::pystr(at(a, "text")));
  }
  return out;
}

// Draft and record both work the path out from the contact, so record finds the draft only while
// the company (or the name, when there is no company) still gives the same slug.
std::string path_for(const Val& contact) {
  const Val company = cget(contact, "company");
  const Val name = at(contact, "name");
  // Held in a local: str_of gives a reference into the value.
  const Val chosen = vove::orv(company, name);
  const std::string& who = closer::str_of(chosen);
  return vove::path_join(vove::path_join("closer", "proposals"), closer::slug(who) + ".md");
}

// Returns the proposal as Markdown and writes nothing. Options are checked before any line is
// made, so bad input throws before cmd_draft touches an existing file.
std::string build(const Val& pipeline, const Val& deal, const Val& options, std::int64_t today) {
  check_options(options);
  const Val me = g(pipeline, "me", Val::dict());
  const Val contact = closer::contact_of(pipeline, deal);
  std::vector<std::string> lines;
  lines.push_back("# Proposal for " + vove::pystr(cget(contact, "company")));
  lines.push_back("");
  // today is a day number, so adding 14 gives a date two weeks on: a proposal made on October 1 is
  // valid until October 15.
  lines.push_back("Prepared for " + vove::pystr(at(contact, "name")) + " by " + vove::pystr(g(me, "name", Val())) +
                  ", " + vove::pystr(g(me, "company", Val())) + ". Valid until " + closer::long_date(today + 14) + ".");
  lines.push_back("");
  lines.push_back("## Where you are today");
  lines.push_back("");
  const std::vector<std::string> said = their_words(pipeline, deal);
  for (const std::string& s : said) lines.push_back("- " + s);
  // Stands in only when the history gave no words. Its "[Zolva:" opening is the text record
  // searches for, so the two must change together.
  if (said.empty()) lines.push_back("- [Zolva: their situation, in their own words, from the call]");
  lines.push_back("");
  lines.push_back("## What we'll do");
  lines.push_back("");
  // Written into every draft, so a new proposal cannot be recorded as sent until someone has
  // edited this line.
  lines.push_back("- [Zolva: 3 to 5 lines, what they get and by when]");
  lines.push_back("");
  lines.push_back("## Options");
  lines.push_back("");
  // record reads prices back from this table by position. Price has to stay the second column, and
  // option rows have to start with "| ", or the logged prices will be wrong or missing.
  lines.push_back("| | Price | First year | Includes |");
  lines.push_back("| --- | --- | --- | --- |");
  for (const Val& option : closer::lst(options)) {
    std::string label = vove::pystr(at(option, "name"));
    if (vove::truthy(oget(option, "recommended", Val()))) label += " (recommended)";
    std::vector<std::string> includes;
    for (const Val& item : closer::lst(at(option, "includes"))) includes.push_back(closer::str_of(item));
    lines.push_back("| " + label + " | " + price_line(option) + " | " + closer::money(first_year(option)) + " | " +
                    vove::join(includes, "; ") + " |");
  }
  lines.push_back("");
  // The payback section is optional and appears only when the user's own details include a value
  // line.
  if (vove::truthy(g(me, "value_line", Val()))) {
    lines.push_back("## What it pays back");
    lines.push_back("");
    lines.push_back(vove::pystr(at(me, "value_line")));
    lines.push_back("");
  }
  lines.push_back("## Next step");
  lines.push_back("");
  lines.push_back("Reply with the option you want and I'll send the agreement the same day.");
  lines.push_back("");
  return vove::join(lines, "\n");
}

// Logs a sending and updates the deal in memory; main saves afterwards, and only on a true result.
// Every refusal returns before the first change, so a false result leaves the pipeline as it was.
std::pair<bool, std::string> record(Val& pipeline, const std::string& id, const Val& approval, const std::string& when) {
  const auto [yes, why] = closer::parse_yes(approval);
  if (!yes) return {false, "Not recorded: " + why + "."};
  std::optional<Val> deal = closer::find(at(pipeline, "deals"), id);
  if (!deal) return {false, "No deal " + id};
  const Val contact = closer::contact_of(pipeline, *deal);
  const std::string path = path_for(contact);
  if (!vove::exists(path)) return {false, "Not recorded: no proposal drafted for " + id + " yet."};
  // A sending is only logged to someone who may still be written to.
  const std::string stop = closing::stop_reason(pipeline, contact);
  if (!stop.empty()) return {false, "Not recorded: " + stop + "."};
  const std::string text = vove::read_text(path, false, false);
  // Either spelling of the marker blocks the record. The test is on the file as it is now, so it
  // sees hand edits and not just what build wrote.
  if (text.find("[Zolva:") != std::string::npos || text.find("[Claude:") != std::string::npos)
    return {false, "Not recorded: the proposal still has a [Zolva: ...] placeholder in it."};
  std::vector<std::string> prices;
  for (const std::string& line : vove::splitlines(text)) {
    // The heading and dash rows of the table carry no dollar sign, so they are skipped and only
    // priced option rows are read.
    if (!vove::starts(line, "| ") || line.find('$') == std::string::npos) continue;
    // The leading bar makes the first cell empty: "| Basic | $500 setup | $500 | Site |" splits
    // into "", " Basic ", " $500 setup " and so on, which puts the price at index 2.
    const std::vector<std::string> cells = vove::split(line, "|");
    // Raised before anything is logged. main does not handle this error type, so it passes on to
    // the caller.
    if (cells.size() < 3) throw vove::PyErr("IndexError", "list index out of range");
    prices.push_back(vove::strip(cells[2]));
  }
  // The joined prices in "text" matter later: the contract's fee check reads amounts from
  // activities of type "proposal", so "$500 setup / $300/month" lets a fee of $500 or $300 pass.
  closer::add_activity(pipeline, {{"date", Val(when)},
                                  {"contact_id", at(contact, "id")},
                                  {"deal_id", Val(id)},
                                  {"channel", Val("email")},
                                  {"type", Val("proposal")},
                                  {"direction", Val("out")},
                                  {"subject", Val(closing::one_line("Proposal for " + vove::pystr(cget(contact, "company"))))},
                                  {"approval", approval},
                                  {"text", Val("Proposal sent: " + vove::join(prices, " / "))},
                                  {"attachment", Val(path)}});
  // A stage outside STAGES raises ValueError, which main turns into a message and exit code 1
  // without reaching the save.
  const Val stage = at(*deal, "stage");
  const auto pos = stage.is_str() ? std::find(closer::STAGES.begin(), closer::STAGES.end(), stage.s) : closer::STAGES.end();
  if (pos == closer::STAGES.end()) throw vove::PyErr("ValueError", vove::repr(stage) + " is not in tuple");
  // The stage only moves forward. A deal earlier in STAGES is raised to "proposal"; one already
  // there or further along keeps its stage, so sending a second proposal does not set it back.
  if (pos < std::find(closer::STAGES.begin(), closer::STAGES.end(), std::string_view("proposal"))) deal->d->set("stage", Val("proposal"));
  deal->d->set("next_step", Val(closer::first_name(contact) + " picks an option"));
  return {true, "Logged: proposal sent to " + vove::pystr(at(contact, "name")) + "."};
}

// --options names a JSON file rather than holding the options themselves. --today may be left out,
// while record must be told when the sending happened.
vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "proposal.py", "Write a priced proposal.");
  vove::Parser& d = p.sub("draft");
  d.opt({"--deal"}).required = true;
  d.opt({"--options"}).required = true;
  d.opt({"--today"});
  vove::Parser& r = p.sub("record");
  r.opt({"--deal"}).required = true;
  r.opt({"--approval"}).required = true;
  r.opt({"--at"}).required = true;
  return p;
}

// Everything that can be refused, from an unknown deal to a bad price, is settled by build before
// the folder is made or a file is replaced.
int cmd_draft(const Val& pipeline, const Val& a) {
  const std::string id = vove::S(a, "deal");
  const std::optional<Val> deal = closer::find(at(pipeline, "deals"), id);
  if (!deal) throw ProposalError("No deal " + id);
  // The file must hold a JSON list of one to three options. Malformed JSON ends as a printed
  // message in main.
  const Val options = vove::loads(vove::read_text(vove::S(a, "options"), false, false));
  const std::string text = build(pipeline, *deal, options, closer::today_arg(vove::get(a, "today")));
  const Val contact = closer::contact_of(pipeline, *deal);
  const std::string path = path_for(contact);
  vove::makedirs(vove::path_join("closer", "proposals"));
  // A proposal filled in by hand is not lost to a fresh draft.
  const std::string kept = closing::keep_filled(path, text);
  // Replaces the file at this path, so keep_filled must already have dealt with the earlier copy.
  vove::write_text(path, text);
  vove::print(vove::control_escape_text("Wrote " + path + ". Fill every [Zolva: ...] from the call before it goes."));
  if (!kept.empty()) vove::print(vove::control_escape_text("Your filled-in copy is kept as " + kept + "."));
  return 0;
}

}  // namespace

// draft only reads the pipeline and record changes it, which is why the load flag is true for
// everything but draft.
int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  try {
    const std::string file = vove::S(a, "file");
    closer::Loaded run = closer::load_run(file, vove::S(a, "cmd") != "draft");
    Val& pipeline = run.pipeline;
    if (vove::S(a, "cmd") == "draft") return cmd_draft(pipeline, a);
    const auto [ok, message] = record(pipeline, vove::S(a, "deal"), vove::get(a, "approval"), vove::S(a, "at"));
    // Saved before the message is printed, so "Logged" does not appear if the save throws.
    if (ok) closer::save(pipeline, file);
    vove::print(vove::control_escape_text(message));
    return ok ? 0 : 1;
  } catch (const ProposalError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const closer::PipelineError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const vove::PyErr& e) {
    // File, value and JSON errors come from the user's input or disk and are shown as one plain
    // message. Other types are thrown again rather than hidden behind exit code 1.
    if (e.type != "OSError" && e.type != "ValueError" && e.type != "json.decoder.JSONDecodeError") throw;
    vove::eprint(e.what());
    return 1;
  }
}

}  // namespace vevazizov::closer_proposal

VEVAZIZOV_REG(reg_proposal, "proposal-writer/proposal", vevazizov::closer_proposal::main);
