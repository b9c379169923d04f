// founder-plan/compile: judges the business from its numbers and the buyer
// panel's tally, and compiles business-plan.md from what the other founder
// steps left in the business folder.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder::plan {

using vove::Val;

namespace {

// The row order is both the order of chapters in the plan and the order of the "Not done yet"
// list. Each row holds a path relative to the business folder, the chapter heading and the skill
// to run when the file is missing.
constexpr Section SECTIONS[] = {
    {"summary.md", "Summary", "founder-plan"},
    {"board.md", "What the board said", "founder-board"},
    {"competitors.md", "The competition", "founder-competitors"},
    {"panel/results.md", "The buyer panel", "founder-consumer"},
    {"pricing.md", "Pricing", "founder-pricing"},
    {"offer.md", "The offer", "founder-offer"},
    {"cfo.md", "The numbers", "founder-cfo"},
    {"marketing.md", "Marketing", "founder-marketing"},
    {"brand.md", "Brand", "founder-brand"},
    {"ops.md", "Operations", "founder-ops"},
    {"launch.md", "Launch plan", "founder-launch"},
};

constexpr const char* PASS = "\xe2\x9c\x93";
constexpr const char* FAIL = "\xe2\x9c\x97";

std::string whole_commas(double x) { return vove::commas(vove::fmt_f(x, 0)); }

// The ceiling of a finite break-even with thousands separators.
std::string ceil_commas(double b) {
  // The break-even is rounded up because part of a unit can't be sold: 12.1 a day is shown as 13.
  // Callers deal with infinity before they get here.
  if (std::isnan(b)) nan_int();
  return whole_commas(std::ceil(b));
}

}  // namespace

// Returns false only when the file doesn't exist, and then leaves out unchanged. Other read errors
// are passed on, so an unreadable file isn't mistaken for a step not yet done. A blank file
// returns true with an empty text, which is why callers also test for emptiness.
bool read_strip(const std::string& path, std::string& out) {
  try {
    out = vove::strip(vove::read_text_utf8(path, false, false, false));
    return true;
  } catch (const vove::OSError& e) {
    if (e.err == ENOENT) return false;
    throw;
  }
}

// Collects pass or fail lines from numbers.json and the panel's results.json, then reduces them to
// one word. Either file may be missing or blank, and its checks are then left out.
Verdict verdict(const std::string& folder, double min_buy_rate) {
  Verdict v;
  std::string text;
  if (read_strip(vove::path_join(folder, "numbers.json"), text) && !text.empty()) {
    const Val numbers = vove::loads(text);
    try {
      v.analysis = ue::analyse(numbers, false, 0.0, 1.0);
    } catch (const ue::NumbersError& e) {
      // Rethrown as a PyErr that carries the error's type name and keeps its message.
      throw vove::PyErr("founder_unit_economics.NumbersError", e.what());
    }
    v.has_numbers = true;
    const ue::A& a = v.analysis;
    const std::string unit = vove::pystr(a.unit);
    if (a.contribution > 0)
      v.checks.emplace_back(true, "Each " + unit + " earns $" + vove::fmt_f(a.contribution, 2) + " before fixed costs (" +
                                      vove::fmt_f(a.contribution_pct * 100, 0) + "% contribution).");
    else
      v.checks.emplace_back(false, "Each " + unit + " LOSES $" + vove::fmt_f(-a.contribution, 2) + " before fixed costs.");
    if (a.year1_profit > 0)
      v.checks.emplace_back(true, "Year 1 operating profit: $" + whole_commas(a.year1_profit) + ".");
    else
      v.checks.emplace_back(false, "Year 1 operating LOSS: $" + whole_commas(-a.year1_profit) + ".");
    // Capacity is optional in the numbers, and without it there is no break-even check to pass or
    // fail.
    if (!a.capacity_per_day.is_none()) {
      const double b = a.breakeven_per_day;
      // An infinite break-even fails whatever the capacity, and a capacity exactly equal to the
      // break-even passes. The comparison uses the unrounded figure, although the text shows it
      // rounded up.
      const bool passed = std::isfinite(b) && vove::to_float(a.capacity_per_day) >= b;
      const std::string amount = std::isinf(b) ? "never reached" : ceil_commas(b);
      v.checks.emplace_back(passed, "Break-even is " + amount + " " + unit + "s a day against a capacity of " +
                                        vove::pystr(a.capacity_per_day) + ".");
    }
  }
  if (read_strip(vove::path_join(vove::path_join(folder, "panel"), "results.json"), text) && !text.empty()) {
    v.panel = vove::loads(text);
    v.has_panel = true;
    const Val r = idx(v.panel, "buy_rate");
    // The rate must be a number before it is compared with the bar. Anything else, such as a
    // string, raises the comparison error.
    if (!r.is_bool() && !r.is_int() && !r.is_float()) cmp_error(">=", r, Val(min_buy_rate));
    const double rate = r.is_int() && !r.s.empty() ? std::strtod(r.s.c_str(), nullptr) : r.num();
    // Reaching the bar exactly is a pass: 5 buyers out of 20 is 0.25, which meets the default of
    // 0.25.
    v.checks.emplace_back(rate >= min_buy_rate, pct_d(idx(v.panel, "buys")) + " of " + pct_d(idx(v.panel, "answered")) +
                                                    " simulated buyers buy (" + vove::fmt_f(rate * 100, 0) +
                                                    "%, the bar is " + vove::fmt_f(min_buy_rate * 100, 0) + "%).");
  }
  // Numbers are required for a real verdict, so a good panel alone still gives "Incomplete". The
  // panel is optional: without it the numbers can reach "Profitable", but once present its check
  // must pass like the others.
  if (!v.has_numbers) {
    v.word = "Incomplete";
  } else {
    bool all = true;
    for (const auto& [passed, line] : v.checks) all = all && passed;
    v.word = all ? "Profitable" : "Not yet";
  }
  return v;
}

// Prepares a step's file to sit under a "## " heading in the plan. A title on the first line is
// removed, since the plan supplies its own, and the remaining headings go one level deeper, so "##
// By segment" becomes "### By segment".
std::string strip_h1(const std::string& text) {
  std::vector<std::string> lines = vove::splitlines(text);
  if (!lines.empty() && lines[0].rfind("# ", 0) == 0) lines.erase(lines.begin());
  for (std::string& line : lines)
    if (!line.empty() && line[0] == '#') line = "#" + line;
  return vove::strip(vove::join(lines, "\n"));
}

// Returns the verdict word and the full Markdown text without writing anything, which lets main
// use it for both the check and the normal run.
std::pair<std::string, std::string> compile_plan(const std::string& folder, double min_buy_rate) {
  std::string idea;
  const bool has_idea = read_strip(vove::path_join(folder, "idea.md"), idea) && !idea.empty();
  std::string title;
  if (has_idea) {
    const std::vector<std::string> lines = vove::splitlines(idea);
    if (!lines.empty() && lines[0].rfind("# ", 0) == 0) title = vove::strip(lines[0].substr(2));
  }
  const Verdict v = verdict(folder, min_buy_rate);
  const ue::A& a = v.analysis;
  // The title comes from the idea's first heading, then from the business name in the numbers,
  // then from a fixed text. The has_numbers test matters because a is only filled in when
  // numbers.json was analysed.
  if (title.empty()) title = v.has_numbers && vove::truthy(a.business) ? vove::pystr(a.business) : "Your business";

  std::vector<std::string> out;
  out.push_back("# " + title + " \xc2\xb7 Business plan");
  out.emplace_back();
  out.push_back("**Verdict: " + v.word + "**");
  out.emplace_back();
  for (const auto& [passed, line] : v.checks) out.push_back(std::string("- ") + (passed ? PASS : FAIL) + " " + line);
  if (v.word == "Incomplete") out.push_back("- No numbers yet. Run /founder-cfo, then compile again.");
  out.emplace_back();
  if (v.has_numbers) {
    const std::string unit = vove::pystr(a.unit);
    out.push_back("| key number | |");
    out.push_back("| --- | ---: |");
    out.push_back("| Price | $" + vove::fmt_f(a.price, 2) + " a " + unit + " |");
    out.push_back("| Profit margin at plan | " + vove::fmt_f(a.margin_at_plan * 100, 0) + "% per " + unit + " |");
    // An infinite break-even has to be caught here because ceil_commas expects a finite value.
    const std::string breakeven = std::isinf(a.breakeven_per_day) ? "never" : ceil_commas(a.breakeven_per_day);
    out.push_back("| Break-even | " + breakeven + " " + unit + "s a day |");
    out.push_back("| Year 1 operating profit | $" + whole_commas(a.year1_profit) + " |");
    out.push_back("| Startup spend | $" + whole_commas(a.startup) + " |");
    out.push_back("| Cash needed before it pays for itself | $" + whole_commas(a.cash_needed) + " |");
    // A payback month of 0 stands for startup money not earned back within the first year.
    out.push_back(std::string("| Startup money earned back | ") +
                  (a.payback_month != 0 ? "month " + std::to_string(a.payback_month) : "not in year 1") + " |");
    // This row belongs to the key number table, so a panel without numbers shows up only in the
    // check lines and in its own chapter.
    if (v.has_panel && vove::truthy(v.panel))
      out.push_back("| Buyer panel | " + pct_d(idx(v.panel, "buys")) + " buy \xc2\xb7 " + pct_d(idx(v.panel, "passes")) +
                    " pass |");
    out.emplace_back();
  }
  // The idea is handled apart from SECTIONS, so a missing idea.md leaves the chapter out without
  // listing it under "Not done yet".
  if (has_idea) {
    out.push_back("## The idea");
    out.emplace_back();
    out.push_back(strip_h1(idea));
    out.emplace_back();
  }
  std::vector<const Section*> missing;
  for (const Section& s : SECTIONS) {
    std::string text;
    // A file that is blank after stripping counts as not done, the same as a missing one.
    if (read_strip(vove::path_join(folder, s.file), text) && !text.empty()) {
      out.push_back(std::string("## ") + s.heading);
      out.emplace_back();
      out.push_back(strip_h1(text));
      out.emplace_back();
    } else {
      missing.push_back(&s);
    }
  }
  if (!missing.empty()) {
    out.push_back("## Not done yet");
    out.emplace_back();
    for (const Section* s : missing) out.push_back(std::string("- ") + s->heading + ": run /" + s->skill);
    out.emplace_back();
  }
  out.push_back(
      "_The panel is simulated buyers and the numbers are projections from your inputs. Confirm demand with real "
      "customers and costs with real quotes before you spend. Not financial, legal or tax advice._");
  return {v.word, vove::join(out, "\n") + "\n"};
}

// Exits with 2 when the business folder is missing. With --check it exits with 0 for "Profitable"
// and 1 for any other verdict, so a script can branch on it. A normal run exits with 0 once the
// plan is written, whatever the verdict.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "compile";
  parser.description = "Compiles the business plan for founder-plan. Standard library only, no network.";
  parser.opt({"--dir"}).def("founder");
  parser.opt({"--min-buy-rate"}).def(0.25).type = "float";
  parser.opt({"--check"}).store_true().help = "print the verdict only; exit 0 if Profitable";
  parser.opt({"--out"}).help = "default: <dir>/business-plan.md";
  const Val args = vove::parse_args(parser, argv);

  const std::string dir = vove::S(args, "dir");
  const double min_buy_rate = vove::get(args, "min_buy_rate").num();
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    vove::eprint("error: no " + dir + "/ folder here. Run the other founder skills first.");
    return 2;
  }
  const auto [word, text] = compile_plan(dir, min_buy_rate);
  if (vove::B(args, "check")) {
    // Worked out a second time because compile_plan hands back only the word and the text, not the
    // separate checks. This branch returns before the write, so --check leaves no plan file
    // behind.
    const Verdict v = verdict(dir, min_buy_rate);
    vove::out(vove::control_escape_text("Verdict: " + word + "\n"));
    // The check lines can contain text from the input files, such as the unit name, so control
    // characters are escaped before they reach the terminal.
    for (const auto& [passed, line] : v.checks) vove::out(vove::control_escape_text(std::string("  ") + (passed ? PASS : FAIL) + " " + line + "\n"));
    return word == "Profitable" ? 0 : 1;
  }
  std::string out = vove::S(args, "out");
  // The default can't be set in the parser because it depends on the value of --dir.
  if (out.empty()) out = vove::path_join(dir, "business-plan.md");
  vove::write_text(out, text);
  vove::out(vove::control_escape_text("Verdict: " + word + ". Wrote " + out + "\n"));
  return 0;
}

}  // namespace vevazizov::founder::plan
