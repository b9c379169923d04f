// The term sheet reader's command line, its report printer and result
// writer, and the safe and round commands.
#include "runtime/argparse.h"
#include <cstdlib>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace vevazizov::seed_terms {

// Built once on first use and returned by reference, so the printed report and the JSON "note"
// carry the same wording.
const std::string& NOTE() {
  static const std::string note =
      "Not legal advice and not investment advice: a startup lawyer should read the documents before you sign. The "
      "numbers are only as good as the inputs.";
  return note;
}

// Joins the lines with a newline between them, not after the last, and writes the final newline
// separately. An empty list therefore still prints one blank line. Escaping happens here on the
// whole text, so callers pass their lines unescaped.
void emit(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  vove::out(vove::control_escape_text(text));
  vove::out("\n");
}

std::string write_out(const vove::Val& args, const std::string& name, const vove::Val& value,
                      const std::optional<std::string>& text) {
  const std::string folder = seed::join_path(vove::S(args, "dir"), "terms");
  // The folder has to exist before write_replace puts a file in it, since --dir may name a seed
  // folder that has no "terms" in it yet.
  vove::makedirs(folder);
  const std::string path = seed::join_path(folder, name);
  if (text) {
    vove::write_replace(path, *text);
  } else {
    vove::DumpOpts o;
    o.indent = 2;
    vove::write_replace(path, vove::dumps(value, o) + "\n");
  }
  return path;
}

namespace {

vove::Fraction half() { return vove::Fraction(vove::BigInt(1LL), vove::BigInt(2LL)); }

// Goes through decimal text and back, which gives the double nearest to the rounded decimal: 1/3
// at 6 places becomes "0.333333" and then 0.333333. Used for JSON figures alone; the arithmetic
// stays in exact fractions, so no rounding error feeds into a later step.
vove::Val rounded(const vove::Fraction& x, int places) {
  return vove::Val(std::strtod(vove::fmt_f(x.to_double(), places).c_str(), nullptr));
}

// An option whose text is empty counts as not given.
bool given(const vove::Val& args, const char* key) { return !vove::S(args, key).empty(); }

}  // namespace

// Works in two parts that can each appear without the other: ownership at the cap, when each SAFE
// has one, and conversion in a priced round, when the round options are given. Both add to the
// same lines and result, which are printed and, with --write, saved at the end.
int cmd_safe(const vove::Val& args) {
  const vove::Val name_opt = vove::get(args, "name");
  const vove::Val name = name_opt.is_str() && !name_opt.s.empty() ? name_opt : vove::Val("This SAFE");
  const Safe first = make_safe(name, vove::get(args, "investment"), vove::get(args, "cap"), vove::get(args, "discount"));
  // The SAFE from the main options must stay first: owns[0] below is read as its share.
  std::vector<Safe> all = {first};
  for (const vove::Val& text : seed::items_of(vove::get(args, "other"))) all.push_back(parse_safe(vove::pystr(text)));
  // "safes" starts as an empty list and is filled only in the all-capped part, so a run with an
  // uncapped SAFE saves it empty and puts its figures under "round".
  vove::Val result = seed::obj({{"instrument", vove::Val("post-money SAFE")},
                                {"safes", vove::Val::list()},
                                {"note", vove::Val(NOTE())}});
  std::vector<std::string> lines;
  std::string head = "Post-money SAFE: " + money(first.investment);
  head += first.cap ? " at a " + money(*first.cap) + " post-money cap" : std::string(", no cap");
  if (!first.discount.num.is_zero()) head += ", " + pct(first.discount) + " discount";
  lines.push_back(head);

  // One uncapped SAFE is enough to drop the whole ownership part, because the total and what
  // existing holders keep can't be stated while one share is unknown. Without a round to set a
  // price there would be nothing to show, hence the error.
  bool all_capped = true;
  for (const Safe& s : all) all_capped = all_capped && s.cap.has_value();
  if (!all_capped && !given(args, "round_pre"))
    throw TermsError(
        "a SAFE with no cap owns whatever the next round's price gives it: add --round-pre and --round-raise to see it");
  if (all_capped) {
    auto [owns, total] = safe_ownership(all);
    const vove::Fraction& mine = owns[0];
    // For example, $500,000 at a $10,000,000 cap is 500,000 / 10,000,000, or 5%.
    lines.push_back("  At the cap: " + money(first.investment) + " / " + money(*first.cap) + " = " + pct(mine) +
                    " of the company when it converts, before the next round's new money and any new option pool "
                    "dilute everyone.");
    const bool others = all.size() > 1;
    if (others) {
      vove::Fraction invested(0LL);
      for (const Safe& s : all) invested += s.investment;
      lines.push_back("All SAFEs together: " + money(invested) + " for " + pct(total) + ":");
      for (size_t i = 0; i < all.size(); ++i)
        lines.push_back("  " + vove::ljust(all[i].name ? *all[i].name : "SAFE", 14) + " " + money(all[i].investment) +
                        " at " + short_m(*all[i].cap) + " = " + pct(owns[i]));
    }
    // Whatever the SAFEs don't take: with shares of 5% and 10% the total is 15% and existing
    // holders keep 85%.
    lines.push_back("Existing holders keep " + pct(vove::Fraction(1LL) - total) + " of the company (from 100.00%) once " +
                    (others ? "they convert." : "it converts."));
    lines.push_back(
        "With post-money caps each SAFE's percentage is fixed, so every SAFE you add dilutes you, not the other SAFE "
        "holders.");
    // One entry per SAFE, in the order of the report. Money is rounded to 2 places and ratios to
    // 6, as fractions of one: 5% is stored as 0.05.
    vove::Val entries = vove::Val::list();
    for (size_t i = 0; i < all.size(); ++i)
      entries.l->push_back(seed::obj({{"name", all[i].name ? vove::Val(*all[i].name) : vove::Val()},
                                      {"investment", rounded(all[i].investment, 2)},
                                      {"cap", rounded(*all[i].cap, 2)},
                                      {"discount", rounded(all[i].discount, 6)},
                                      {"ownership_at_cap", rounded(owns[i], 6)}}));
    result.d->set("ownership_at_cap", rounded(mine, 6));
    result.d->set("all_safes", rounded(total, 6));
    result.d->set("existing_after_safes", rounded(vove::Fraction(1LL) - total, 6));
    result.d->set("safes", entries);
  }
  // Either option asks for a round, and then both are needed. The check inside also catches an
  // uncapped SAFE that came with --round-pre alone, which passed the earlier test.
  if (given(args, "round_pre") || given(args, "round_raise")) {
    if (!given(args, "round_pre") || !given(args, "round_raise"))
      throw TermsError("a priced round needs both --round-pre and --round-raise");
    const vove::Fraction pre = parse_money(vove::get(args, "round_pre"), "--round-pre");
    const vove::Fraction raise = parse_money(vove::get(args, "round_raise"), "--round-raise");
    // No --pool means a target of zero; a given one is parsed with one half as its maximum.
    const vove::Fraction target = given(args, "pool") ? parse_pct(vove::get(args, "pool"), "--pool", half())
                                                      : vove::Fraction(0LL);
    std::vector<Holder> holders;
    vove::BigInt pool_now(0LL);
    std::vector<Safe> converting;
    holders_from(args, holders, pool_now, converting);
    // The cap table's SAFEs convert in the round too: leaving them out would
    // overstate the price and understate everyone's dilution.
    for (const Safe& s : all) converting.push_back(s);
    // The unissued pool counts towards the fully diluted total: holders with 8,000,000 and
    // 2,000,000 shares and a pool of 1,000,000 give 11,000,000.
    vove::BigInt fd = pool_now;
    for (const Holder& h : holders) fd = fd + h.shares;
    const Res res = solve_round(fd, pool_now, converting, pre, raise, target);
    lines.push_back("");
    for (std::string& l : round_lines(holders, pool_now, pre, raise, target, res)) lines.push_back(l);
    result.d->set("round", round_json(holders, pool_now, pre, raise, target, res));
  }
  lines.push_back(NOTE());
  emit(lines);
  // Comes after emit, so the report is already out if saving the file fails.
  if (vove::B(args, "write")) vove::out(vove::control_escape_text("Wrote " + write_out(args, "safe.json", result) + ".\n"));
  return 0;
}

// The same round calculation as in cmd_safe, without the ownership part: read the options, collect
// holders and SAFEs, solve once, then use that one result for both the report and the JSON.
int cmd_round(const vove::Val& args) {
  const vove::Fraction pre = parse_money(vove::get(args, "pre"), "--pre");
  // The key has a trailing underscore because main sets the dest of --raise to "raise_"; the two
  // must change together.
  const vove::Fraction raise = parse_money(vove::get(args, "raise_"), "--raise");
  const vove::Val pool = vove::get(args, "pool");
  // Only an absent --pool means zero here; an empty text still goes to parse_pct.
  const vove::Fraction target = pool.is_none() ? vove::Fraction(0LL) : parse_pct(pool, "--pool", half());
  std::vector<Holder> holders;
  vove::BigInt pool_now(0LL);
  std::vector<Safe> safes;
  holders_from(args, holders, pool_now, safes);
  // SAFEs from --safe are added behind those of the cap table, so both kinds convert in the same
  // round.
  for (const vove::Val& text : seed::items_of(vove::get(args, "safe"))) safes.push_back(parse_safe(vove::pystr(text)));
  vove::BigInt fd = pool_now;
  for (const Holder& h : holders) fd = fd + h.shares;
  const Res res = solve_round(fd, pool_now, safes, pre, raise, target);
  std::vector<std::string> lines = round_lines(holders, pool_now, pre, raise, target, res);
  lines.push_back(NOTE());
  emit(lines);
  if (vove::B(args, "write"))
    vove::out(vove::control_escape_text("Wrote " + write_out(args, "round.json", round_json(holders, pool_now, pre, raise, target, res)) +
              ".\n"));
  return 0;
}

// Declares the three subcommands, parses argv and runs one of them. Parsing stands outside the try
// block, so the handler below deals with errors from the commands, not from the parser.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "terms";
  parser.description = "Term Sheet Reader: SAFE and priced-round math, and a clause scanner. Not legal advice.";
  parser.has_subcommand = true;
  // A missing subcommand is let through the parser, so that the empty cmd test below can print the
  // help and return 1.
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  auto common = [](vove::Parser& p) {
    p.opt({"--dir"}).def("seed").help = "the seed folder, for --write (default ./seed)";
    p.opt({"--write"}).store_true().help = "save the result in seed/terms/";
  };
  // Returns the new option itself, so that callers can go on to set a default, an action or a dest
  // on it. A null help leaves the option without help text.
  auto value = [](vove::Parser& p, const char* flag, const char* help) -> vove::Arg& {
    vove::Arg& a = p.opt({flag});
    if (help) a.help = help;
    return a;
  };
  // Shared by safe and round because both pass their arguments to holders_from; an option added
  // here reaches both commands.
  auto cap_table_options = [&](vove::Parser& p) {
    value(p, "--shares",
          "fully diluted shares before the round, without the pool (default 10,000,000; the percentages do not "
          "depend on it)")
        .def("10000000");
    value(p, "--pool-now", "unissued option pool shares today").def("0");
    value(p, "--cap-table",
          "JSON: {\"holders\": [{\"name\", \"shares\"}], \"pool_unissued\", \"safes\": [{\"name\", \"investment\", "
          "\"cap\", \"discount\"}]}");
  };
  auto required = [](vove::Arg& a) {
    a.required = true;
    a.required_set = true;
  };

  vove::Parser& safe = parser.sub("safe");
  safe.help = "post-money SAFE ownership, and its conversion at a priced round";
  common(safe);
  required(value(safe, "--investment", nullptr));
  value(safe, "--cap", "post-money valuation cap");
  value(safe, "--discount", "e.g. 20 for 20%%");
  value(safe, "--name", nullptr);
  // "append" lets the option be repeated; cmd_safe walks the collected values with items_of.
  value(safe, "--other", "another SAFE in the round: [name=]amount@cap[:discount]").action = "append";
  value(safe, "--round-pre", nullptr);
  value(safe, "--round-raise", nullptr);
  value(safe, "--pool", "unissued pool target after the round, e.g. 10");
  cap_table_options(safe);

  vove::Parser& round = parser.sub("round");
  round.help = "a priced round's cap table, with the option-pool shuffle";
  common(round);
  required(value(round, "--pre", "pre-money valuation"));
  vove::Arg& raise = value(round, "--raise", "new money");
  raise.dest = "raise_";
  required(raise);
  value(round, "--pool", "unissued pool target after the round, e.g. 10");
  value(round, "--safe", "a converting SAFE: [name=]amount@cap[:discount]").action = "append";
  cap_table_options(round);

  vove::Parser& scan = parser.sub("scan");
  scan.help = "flag the clauses to ask a lawyer about";
  common(scan);
  scan.pos("file");
  scan.opt({"--json"}).store_true();

  const vove::Val args = vove::parse_args(parser, argv);
  const std::string cmd = vove::S(args, "cmd");
  if (cmd.empty()) {
    vove::flush();
    vove::out(vove::ap::help_text(vove::ap::norm(parser, parser.prog)));
    return 1;
  }
  try {
    if (cmd == "safe") return cmd_safe(args);
    if (cmd == "scan") return cmd_scan(args);
    // With safe and scan handled above, round is the one subcommand left. A new subcommand needs
    // its own test before this line, or it would run as round.
    return cmd_round(args);
  } catch (const TermsError& e) {
    vove::eprint(std::string("terms: ") + e.what());
    return 1;
  }
}

VEVAZIZOV_REG(terms_reg, "seed-terms/terms", main);

}  // namespace vevazizov::seed_terms
