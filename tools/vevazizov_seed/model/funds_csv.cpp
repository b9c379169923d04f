// The use-of-funds check against the raise, and the CSV export of the months
// of model.json with its staleness note.
#include <sys/stat.h>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/model/model.h"

namespace vevazizov::seed_model {

// Checks that the use-of-funds amounts add up exactly to the raise, and turns the months of a
// saved model into CSV. check_funds validates the raw assumptions and returns a verdict with its
// report lines; cmd_funds prints them and turns the verdict into the exit code. cmd_csv reads
// model.json, so run --write has to come first, and builds the text through to_csv, item and
// csv_cell. It also compares the assumptions stored in the model with the current file, to tell
// the user when the export is stale.
std::pair<bool, std::vector<std::string>> check_funds(const vove::Val& raw) {
  const A a = validate(raw);
  std::vector<std::string> lines = {"Use of funds for the " + money(a.raise, 0) + " raise"};
  if (a.use_of_funds.empty()) {
    lines.push_back("  (none yet) Add use_of_funds to the assumptions: {\"what\": amount}, adding up to the raise.");
    return {false, lines};
  }
  vove::Decimal total(0LL);
  for (const auto& item : a.use_of_funds) total = total + item.second;
  // Starts at 5, the length of "Total", so that row lines up even when the names are shorter.
  size_t width = 5;
  for (const auto& item : a.use_of_funds) width = std::max<size_t>(width, vove::to_u32(item.first).size());
  const bool has_raise = !a.raise.is_zero();
  // A zero raise gives 0 instead of a division by zero. Each share is rounded on its own: three
  // equal thirds print 33.3% each while Total prints 100.0%.
  auto share = [&](const vove::Decimal& amount) {
    if (!has_raise) return vove::Decimal(0LL);
    static const vove::Decimal tenth = vove::Decimal::parse("0.1");
    return ((amount / a.raise) * vove::Decimal(100LL)).quantize(tenth, vove::Rounding::HALF_UP);
  };
  auto line = [&](const std::string& name, const vove::Decimal& amount) {
    std::string text = "  ";
    return text + vove::ljust(name, width) + "  " + vove::rjust(money(amount, 0), 12) + "  " +
           vove::rjust(share(amount).str(), 5) + "%";
  };
  for (const auto& item : a.use_of_funds) lines.push_back(line(item.first, item.second));
  lines.push_back(line("Total", total));
  const vove::Decimal zero(0LL);
  // Has to come before the equality test: with a raise of 0, amounts totalling 0 would otherwise
  // count as a match.
  if (vove::cmp(a.raise, zero) == 0) {
    lines.push_back("The raise is $0: set raise in the assumptions.");
    return {false, lines};
  }
  if (vove::cmp(total, a.raise) == 0) {
    lines.push_back("Adds up to the raise.");
    return {true, lines};
  }
  vove::Decimal gap = a.raise - total;
  // Cents appear only when the gap has them. A total of 999,999.60 against 1,000,000 prints a gap
  // of $0.40, where whole dollars would show $0.
  int places = (gap % ONE()).is_zero() ? 0 : 2;
  if (vove::cmp(gap, zero) > 0)
    lines.push_back("Short by " + money(gap, places) + ": the use of funds adds up to " + money(total, 0) +
                    ", the raise is " + money(a.raise, 0) + ". Every dollar of the raise needs a job.");
  else
    lines.push_back("Over by " + money(-gap, places) + ": the use of funds adds up to " + money(total, 0) +
                    ", more than the " + money(a.raise, 0) + " raise.");
  return {false, lines};
}

int cmd_funds(const vove::Val& args) {
  const std::string path = assumptions_path(args);
  const vove::Val raw = read_json(path, "assumptions (run model.py init first)");
  auto [ok, lines] = check_funds(raw);
  if (vove::truthy(vove::get(args, "json"))) {
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;  // printed, with the labels of the user's assumptions
    vove::out(vove::dumps(seed::obj({{"ok", vove::Val(ok)}, {"lines", vove::strlist(lines)}}), o) + "\n");
  } else {
    for (const std::string& l : lines) vove::out(vove::control_escape_text(l + "\n"));
  }
  // A mismatch, an empty list and a zero raise all exit with 1, so a script can test the result
  // without reading the text.
  return ok ? 0 : 1;
}

namespace {

// The order is the column order, and to_csv also formats by position: the first six are plain
// values, and from gmv on they are money. A new plain column has to go before gmv and move the 6
// there.
constexpr const char* CSV_FIELDS[] = {"month",   "date",       "new_customers", "churned", "customers", "orders",
                                      "gmv",     "revenue",    "cost_of_revenue", "gross_profit", "payroll",
                                      "marketing", "other_opex", "opex",        "net",     "cash"};
constexpr size_t N_FIELDS = sizeof CSV_FIELDS / sizeof CSV_FIELDS[0];

}  // namespace

// A missing key throws, so a month without one of the columns stops the export instead of leaving
// a blank cell.
vove::Val item(const vove::Val& row, const std::string& key) {
  if (row.is_dict()) {
    const vove::Val* v = row.d->get(key);
    if (!v) throw vove::PyErr("KeyError", vove::str_repr(key));
    return *v;
  }
  if (row.is_list()) throw vove::PyErr("TypeError", "list indices must be integers or slices, not str");
  throw vove::PyErr("TypeError", std::string("'") + vove::type_name(row) + "' object is not subscriptable");
}

// Quotes only when the text holds a comma, quote or line break, and doubles inner quotes: 5" pipe
// becomes "5"" pipe".
std::string csv_cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string cell = "\"";
  return cell + vove::replace_all(text, "\"", "\"\"") + "\"";
}

std::string to_csv(const vove::Val& model) {
  std::string text;
  for (size_t i = 0; i < N_FIELDS; ++i) text += std::string(i ? "," : "") + CSV_FIELDS[i];
  text += "\n";
  for (const vove::Val& entry : vove::iter(vove::get(model, "months"))) {
    for (size_t i = 0; i < N_FIELDS; ++i) {
      vove::Val v = item(entry, CSV_FIELDS[i]);
      if (i) text += ",";
      if (i >= 6)
        text += D(v, "a number").quantize(CENT(), vove::Rounding::HALF_UP).format("f");
      else
        text += v.is_none() ? "" : csv_cell(vove::pystr(v));
    }
    text += "\n";
  }
  return text;
}

int cmd_csv(const vove::Val& args) {
  const std::string model_path = seed::join_path(vove::S(args, "dir"), "model.json");
  const vove::Val model = read_json(model_path, "model (run model.py run --write first)");
  if (!model.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(model) + "' object has no attribute 'get'");
  const vove::Val months = vove::get(model, "months");
  if (!months.is_list() || months.l->size() != 36)
    throw ModelError(model_path + " has no 36 months: run model.py run --write again");
  // The whole text is built before any file is touched, so a bad month leaves an earlier CSV as it
  // was.
  const std::string text = to_csv(model);

  const std::string apath = assumptions_path(args);
  bool stale = false;
  struct stat st;
  // The export needs only model.json; without an assumptions file there is nothing to compare and
  // no note.
  if (::stat(apath.c_str(), &st) == 0) {
    try {
      vove::Val current = clean(read_json(apath, "assumptions"));
      // Compares by value, so rewriting 5 as 5.0 does not make the model stale.
      stale = !py_eq(current, vove::get(model, "assumptions"));
    } catch (const ModelError&) {
      stale = false;
    }
  }
  // Printing returns before the staleness note, so the note never mixes with the CSV. Only this
  // printed copy is escaped; the file gets the text as built.
  if (vove::S(args, "out") == "-") {
    vove::flush();
    vove::out(vove::control_escape_text(text));
    return 0;
  }
  const std::string out = vove::truthy(vove::get(args, "out")) ? vove::S(args, "out")
                                                                : seed::join_path(vove::S(args, "dir"), "model.csv");
  const std::string folder = vove::dirname(out);
  // A bare file name has no folder part, so there is nothing to create.
  if (!folder.empty()) vove::makedirs(folder);
  vove::write_replace(out, text);
  vove::out(vove::control_escape_text("Wrote " + out + " (36 months, " + std::to_string(N_FIELDS) + " columns).\n"));
  if (stale)
    vove::out(vove::control_escape_text("Note: " + apath + " changed since " + model_path +
              " was written. Run model.py run --write to refresh it.\n"));
  return 0;
}

}  // namespace vevazizov::seed_model
