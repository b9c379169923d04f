// The market sizer's commands: top-down and bottom-up sizing, the
// obtainable share, cited facts and the report.
#include <sys/stat.h>

#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/market/market.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_market {

namespace {

// An empty argument counts as not given, so a default cannot be overridden with empty text.
std::string given_or(const vove::Val& args, const char* key, const std::string& def) {
  const std::string v = vove::S(args, key);
  return v.empty() ? def : v;
}

// Other currencies keep a trailing space, so callers can put the number straight after: "$5" but
// "EUR 5".
std::string sign_of(const std::string& cur) { return cur == "USD" ? "$" : cur + " "; }

// What a sizing command hands to store. The method is saved in the document, while headline_kind
// is only printed in the first line.
struct Sized {
  std::string level, method, formula, headline_kind;
  // In whole units of the currency, already rounded by whole.
  vove::BigInt size;
  std::vector<vove::Val> records;
};

// set_level has to run before finish, because finish checks the order of the levels on the changed
// document and saves that same document. The printed input lines cover only the records of this
// run, not those of other levels.
int store(const vove::Val& args, vove::Val& doc, const std::string& cur, Sized s) {
  const std::vector<std::string> notes =
      set_level(doc, s.level, s.size, s.method, s.formula, s.records, today_of(args));
  std::vector<std::string> lines = {vove::upper(s.level) + " (" + s.headline_kind + "): " + big(s.size, cur) + " a year",
                                    "  " + s.formula};
  for (const std::string& l : input_lines(s.records, cur)) lines.push_back(l);
  return finish(args, doc, lines, notes);
}

}  // namespace

// One line for each record, such as "  - people = 71,000,000: " followed by its source.
std::vector<std::string> input_lines(const std::vector<vove::Val>& records, const std::string& cur) {
  std::vector<std::string> out;
  for (const vove::Val& r : records)
    out.push_back("  - " + vove::S(r, "name") + " = " + show_value(r, cur) + ": " + vove::S(r, "source"));
  return out;
}

// Multiplies people, share and yearly spend into a level, TAM unless another is given. With 71M
// people, 10% and 240 the size is 71,000,000 x 0.1 x 240 = 1,704,000,000, shown as "$1.7B" in the
// headline and in full in the formula.
int cmd_top_down(const vove::Val& args) {
  const std::string path = path_of(args);
  // The binding keeps lock alive until the function returns, so it still exists while finish saves
  // the document.
  auto [lock, doc] = load_for_update(args, path);
  // The currency given on the command line wins over the one in the document. It is set before
  // store runs, since later steps read it back from the document through cur_of.
  const std::string cur = given_or(args, "currency", cur_of(doc));
  doc.d->set("currency", vove::Val(cur));
  Sized s;
  s.level = given_or(args, "level", "tam");
  const vove::Decimal population = num(vove::S(args, "population"), "--population");
  const vove::Decimal sh = share(vove::S(args, "share"), "--share");
  const vove::Decimal spend = num(vove::S(args, "spend"), "--spend");
  // Rounding happens once, on the full product; rounding the factors first would shift the result.
  s.size = whole(population * sh * spend);
  const std::string pop_name = given_or(args, "population_name", "people");
  // The default share name contains the population name, so pop_name has to be settled first.
  const std::string share_name = given_or(args, "share_name", "share of " + pop_name + " that would buy");
  const std::string spend_name = given_or(args, "spend_name", "spend a year each");
  // inp throws on a source that is too weak, and that stops the command before finish can save.
  // The share is recorded as a percent, so 0.1 is stored as 10 with the unit "%". The last
  // argument is the flag named in the error.
  s.records = {inp(pop_name, population, "count", vove::get(args, "population_source"), s.level, "--population-source"),
               inp(share_name, sh * vove::Decimal(100LL), "%", vove::get(args, "share_source"), s.level,
                   "--share-source"),
               inp(spend_name, spend, cur + " a year", vove::get(args, "spend_source"), s.level, "--spend-source")};
  // money_text takes whole amounts only, so a spend like 12.5 is written through fmt_num behind
  // the same currency sign.
  const std::string spend_text = spend.is_integral() ? money_text(spend.to_int(), cur) : sign_of(cur) + fmt_num(spend);
  s.formula = fmt_num(population) + " " + pop_name + " x " + pct_text(sh) + " x " + spend_text + " = " +
              money_text(s.size, cur);
  s.method = "top-down";
  s.headline_kind = "top-down";
  return store(args, doc, cur, std::move(s));
}

// Multiplies customers, purchases a year and price into a level, SAM unless another is given:
// 2,000 customers x 50 x $20 = $2,000,000. It follows the same path as cmd_top_down, through inp,
// store and finish.
int cmd_bottom_up(const vove::Val& args) {
  const std::string path = path_of(args);
  auto [lock, doc] = load_for_update(args, path);
  const std::string cur = given_or(args, "currency", cur_of(doc));
  doc.d->set("currency", vove::Val(cur));
  Sized s;
  s.level = given_or(args, "level", "sam");
  const vove::Decimal customers = num(vove::S(args, "customers"), "--customers");
  const vove::Decimal frequency = num(vove::S(args, "frequency"), "--frequency");
  const vove::Decimal price = num(vove::S(args, "price"), "--price");
  s.size = whole(customers * frequency * price);
  const std::string customers_name = given_or(args, "customers_name", "customers you can reach");
  const std::string unit = given_or(args, "unit", "purchase");
  // The unit is a singular noun, because an "s" is added for the yearly count: "purchase" gives
  // "purchases a year per customer". The price carries the bare currency as its unit, which
  // show_value turns into a sign before the number.
  s.records = {inp(customers_name, customers, "count", vove::get(args, "customers_source"), s.level,
                   "--customers-source"),
               inp(unit + "s a year per customer", frequency, "per year", vove::get(args, "frequency_source"), s.level,
                   "--frequency-source"),
               inp("price per " + unit, price, cur, vove::get(args, "price_source"), s.level, "--price-source")};
  s.formula = fmt_num(customers) + " " + customers_name + " x " + fmt_num(frequency) + " " + unit + "s a year x " +
              sign_of(cur) + fmt_num(price) + " = " + money_text(s.size, cur);
  s.method = "bottom-up";
  s.headline_kind = "bottom-up";
  return store(args, doc, cur, std::move(s));
}

// Derives SOM from the stored SAM and a share, so a SAM of 50,000,000 at 5% gives 2,500,000. It
// writes its fields itself instead of going through set_level, and adds no input records: the
// stated reason takes their place.
int cmd_som(const vove::Val& args) {
  auto [lock, doc] = load_for_update(args, path_of(args));
  const std::string cur = vove::pystr(vove::get(doc, "currency"));
  const vove::Val sam = vove::get(doc, "sam");
  // SOM is a product with SAM, so there is nothing to compute until a SAM is stored.
  if (sam.is_none()) throw MarketError("SOM is a share of SAM: size SAM first (market.py bottom-up --write)", 1);
  const vove::Decimal sh = share(vove::S(args, "share"), "--share");
  const vove::BigInt years = seed::int_of(vove::get(args, "years"));
  // Both ends are allowed. The comparison is made on big integers, so a huge number is refused
  // here without overflowing.
  if (vove::cmp(years, vove::BigInt(1LL)) < 0 || vove::cmp(years, vove::BigInt(10LL)) > 0)
    throw MarketError("--years is 1 to 10", 2);
  // The words are counted after squash has tidied the text, and that tidied text is also what gets
  // stored. Five words are refused, six pass.
  const std::string reason = seed::squash(vove::S(args, "reason"));
  if (seed::nwords(reason) < 6)
    throw MarketError(
        "--reason needs a real sentence on why you can win that share (who switches, why, how you reach them)", 1);
  const vove::BigInt som = whole(seed::dec_of(sam) * sh);
  doc.d->set("som", seed::int_val(som));
  // Kept as a percent, 5 for a share of 0.05. set_level needs it to recompute SOM when SAM
  // changes, and method_of needs it for its summary, so its unit must stay the same in all three
  // places.
  doc.d->set("som_share_pct", vove::Val((sh * vove::Decimal(100LL)).to_double()));
  doc.d->set("som_years", seed::int_val(years));
  doc.d->set("som_reason", vove::Val(reason));
  const vove::BigInt sam_int = seed::int_of(sam);
  const std::string formula = pct_text(sh) + " of SAM " + money_text(sam_int, cur) + " = " + money_text(som, cur);
  sub_dict(doc, "formulas").d->set("som", vove::Val(formula));
  // method_of reads the SOM, its share and its years from the document, so it has to come after
  // those three are set.
  doc.d->set("method", method_of(doc));
  doc.d->set("generated", vove::Val(vove::date_iso(today_of(args))));
  std::vector<std::string> notes;
  // A share of exactly 10% gives no note. The limit is parsed as a decimal, so the comparison is
  // not disturbed by the binary form of 0.1.
  if (vove::cmp(sh, vove::Decimal::parse("0.1")) > 0)
    notes.push_back(pct_text(sh) + " of the SAM in " + years.str() +
                    " years is a lot: be ready to defend it with a plan, customer by customer");
  const std::vector<std::string> lines = {
      "SOM: " + big(som, cur) + " a year within " + years.str() + " years (" + pct_text(sh) + " of SAM " +
          big(sam_int, cur) + ")",
      "  " + formula, "  Why: " + reason};
  return finish(args, doc, lines, notes);
}

// Adds a fact at level "context". set_level replaces only the records of the level being sized, so
// facts survive a new TAM or SAM run.
int cmd_cite(const vove::Val& args) {
  auto [lock, doc] = load_for_update(args, path_of(args));
  const vove::Decimal value = num(vove::S(args, "value"), "--value");
  const std::string cur = vove::pystr(vove::get(doc, "currency"));
  // Stripped here because the name is the key for replacing an earlier fact below.
  const std::string name = vove::strip(vove::S(args, "name"));
  // Without a unit the fact is taken as an amount in the document's currency.
  const std::string unit = vove::truthy(vove::get(args, "unit")) ? vove::S(args, "unit") : cur;
  const vove::Val record = inp(name, value, unit, vove::get(args, "source"), "context", "--source");
  vove::Val inputs = vove::Val::list();
  const vove::Val old = vove::get(doc, "inputs");
  if (old.is_list())
    for (const vove::Val& e : *old.l) {
      const vove::Val l = vove::get(e, "level"), n = vove::get(e, "name");
      // Citing the same name again replaces the old fact instead of adding a second one. The match
      // is exact, capitals included, and a TAM or SAM input with the same name stays. The new
      // record goes to the end of the list.
      if (e.is_dict() && l.is_str() && l.s == "context" && n.is_str() && n.s == name) continue;
      inputs.l->push_back(e);
    }
  inputs.l->push_back(record);
  doc.d->set("inputs", inputs);
  doc.d->set("generated", vove::Val(vove::date_iso(today_of(args))));
  doc.d->set("created_by", vove::Val("zave-direve"));
  // Amounts in the document's currency are shortened, such as "$1.7B", while other units keep the
  // full number, such as "12%".
  const std::string value_text = unit == cur ? big(value.to_int(), cur) : show_value(record, cur);
  const std::vector<std::string> lines = {"Fact: " + name + " = " + value_text, "  " + vove::S(record, "source"),
                                          "  (quoted by the plan and the deck; not part of the TAM, SAM, SOM math)"};
  // finish still checks the whole document, so a stored SOM above SAM also stops a new fact from
  // being saved.
  return finish(args, doc, lines, {});
}

// Builds the text and leaves printing to the caller. All three levels get a line, sized or not, so
// a gap stays visible as "not sized".
std::vector<std::string> report(const vove::Val& doc) {
  const std::string cur = cur_of(doc);
  std::string header = "Market size (" + cur + " a year)";
  const vove::Val method = vove::get(doc, "method");
  if (vove::truthy(method)) header += ", " + vove::pystr(method);
  std::vector<std::string> lines = {header};
  const vove::Val f = vove::get(doc, "formulas");
  for (const char* key : {"tam", "sam", "som"}) {
    const vove::Val v = vove::get(doc, key);
    const std::string amount = v.is_none() ? "not sized" : big(seed::int_of(v), cur);
    std::string formula;
    // A level can have an amount without a formula, and the column then stays empty.
    if (vove::truthy(f)) {
      const vove::Val x = vove::get(f, key);
      if (vove::truthy(x)) formula = vove::pystr(x);
    }
    lines.push_back("  " + vove::upper(key) + "  " + ljust_cp(amount, 10) + " " + formula);
  }
  const vove::Val reason = vove::get(doc, "som_reason");
  if (vove::truthy(reason)) lines.push_back("  Why the SOM: " + vove::pystr(reason));
  const vove::Val inputs = vove::get(doc, "inputs");
  if (inputs.is_list())
    for (const vove::Val& r : *inputs.l) {
      const vove::Val level = vove::get(r, "level"), unit = vove::get(r, "unit");
      // Only context facts are listed, since the inputs of the levels already appear in their
      // formulas.
      if (!(level.is_str() && level.s == "context")) continue;
      const std::string value_text = unit.is_str() && unit.s == cur ? big(seed::int_of(vove::get(r, "value")), cur)
                                                                    : show_value(r, cur);
      lines.push_back("  Fact: " + vove::pystr(vove::get(r, "name")) + " = " + value_text + " (" +
                      vove::pystr(vove::get(r, "source")) + ")");
    }
  return lines;
}

// Reads and prints only. A missing path, or one that is not a regular file, returns 1 with a hint
// on how to start.
int cmd_show(const vove::Val& args) {
  const std::string path = path_of(args);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    vove::out(vove::control_escape_text("No " + path + " yet. Start with market.py top-down ... --write\n"));
    return 1;
  }
  const vove::Val doc = load(path);
  // JSON output is the stored document alone. The checks and the closing note are left out, so the
  // output stays one JSON value.
  if (vove::B(args, "json")) {
    vove::DumpOpts opts;
    opts.indent = 2;
    vove::out(vove::dumps(doc, opts) + "\n");
    return 0;
  }
  for (const std::string& l : report(doc)) vove::out(vove::control_escape_text(l + "\n"));
  const std::string cur = cur_of(doc);
  const vove::Val inputs = vove::get(doc, "inputs");
  if (inputs.is_list())
    for (const vove::Val& r : *inputs.l) {
      const vove::Val kind = vove::get(r, "kind");
      // Assumptions behind context facts are shown too, with the label "fact"; finish leaves those
      // out of its own list.
      if (!r.is_dict() || !kind.is_str() || kind.s != "assumption") continue;
      const std::string level = vove::pystr(vove::get(r, "level"));
      const std::string label = level == "context" ? "fact" : vove::upper(level);
      vove::out(vove::control_escape_text("  Assumption (" + label + "): " + vove::pystr(vove::get(r, "name")) + " = " + show_value(r, cur) +
                ". " + vove::pystr(vove::get(r, "source")) + "\n"));
    }
  // Problems are only shown here and the command still returns 0. cmd_check is the one that turns
  // them into a failing exit code.
  for (const std::string& p : problems(doc)) vove::out(vove::control_escape_text("Check: " + p + "\n"));
  vove::out(vove::control_escape_text(std::string(NOTE) + "\n"));
  return 0;
}

}  // namespace vevazizov::seed_market
