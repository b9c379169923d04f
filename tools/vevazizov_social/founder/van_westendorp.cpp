// founder-pricing/van_westendorp: reads the four price answers of the panel's
// answer files or of a CSV, lays a price grid over them, finds where the
// answer curves cross and reports the acceptable price range.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/argparse.h"
#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder::vw {

using vove::Val;

namespace {

// One person's four answers before checking. readable stays false for a JSON file that does not
// parse, so read() counts that file as dropped. opt follows the order of KEYS, which read() takes
// as too cheap, cheap, expensive, too expensive.
struct Raw {
  bool readable = false;
  Opt opt[4];
};

// Rounds by way of the decimal text, so the result is the double that the printed number reads
// back as. Infinity and NaN come back unchanged.
double round_to(double x, int n) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, n).c_str(), nullptr);
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The sizes are compared first because the subtraction is unsigned and would wrap around for a
  // text shorter than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A folder that cannot be opened gives no answers here; analyse() then refuses the run for having
// fewer than five.
std::vector<Raw> read_folder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() >= 5 && name[0] != '.' && ends_with(name, ".json")) names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir() promises no order, so sorting makes the files be read in the same order on each run.
  std::sort(names.begin(), names.end());
  std::vector<Raw> raws;
  for (const std::string& name : names) {
    Raw raw;
    Val doc;
    try {
      doc = vove::loads(vove::read_text_utf8(vove::path_join(dir, name), false, false, false));
    } catch (const vove::PyErr& e) {
      // Only broken JSON or broken UTF-8 turns a file into a dropped answer. Any other error ends
      // the reading and passes on to the caller.
      if (e.type != "json.decoder.JSONDecodeError" && e.type != "UnicodeDecodeError") throw;
      raws.push_back(raw);
      continue;
    }
    raw.readable = true;
    // A missing price is replaced by a default Val, so one absent key does not stop the run; the
    // answer is judged later in read().
    for (int i = 0; i < 4; ++i) raw.opt[i] = num_of(fget(doc, std::string("price_") + KEYS[i], Val()));
    raws.push_back(raw);
  }
  return raws;
}

std::vector<Raw> read_csv(const std::string& path) {
  const vove::CsvDict table = vove::csv_dicts(vove::read_text_utf8(path, false, false, true));
  std::vector<Raw> raws;
  for (const vove::CsvRecord& rec : table.rows) {
    Raw raw;
    // A CSV row has no parse step of its own that could fail, so it is dropped only for its cells.
    raw.readable = true;
    for (int i = 0; i < 4; ++i) {
      Val cell;
      // The scan does not stop at the first hit: if several columns match the key, the last one
      // counts. The name is tested before it is dereferenced, since a cell may come without one.
      for (const auto& [name, value] : rec)
        if (name && *name == KEYS[i]) cell = value;
      raw.opt[i] = num_of(cell);
    }
    raws.push_back(raw);
  }
  return raws;
}

// Where rising curve a meets falling curve b on the grid, the first time.
Opt crossing(const std::vector<double>& x, const std::vector<double>& a, const std::vector<double>& b) {
  for (size_t i = 0; i + 1 < x.size(); ++i) {
    // The gap is negative while the rising curve is still below the falling one, so the crossing
    // lies where it goes from at most zero to at least zero.
    const double d0 = a[i] - b[i], d1 = a[i + 1] - b[i + 1];
    // Straight-line interpolation between two grid prices. For prices 10 and 11 with gaps -0.2 and
    // 0.3 it gives 10 - 1 * (-0.2 / 0.5) = 10.4. The test d1 != d0 keeps out 0 / 0 when the curves
    // coincide at both ends; the next line then returns the left price.
    if (d0 <= 0 && d1 >= 0 && d1 != d0) return Opt{true, x[i] - (x[i + 1] - x[i]) * (d0 / (d1 - d0))};
    if (d0 == 0) return Opt{true, x[i]};
  }
  // Reached when the curves do not meet, and also when the grid has one point because all the
  // answers are equal. The report then shows n/a and the JSON null.
  return Opt{};
}

std::string money(double x) { return "$" + vove::fmt_f(x, 2); }
std::string point(const Opt& p) { return p.has ? money(p.value) : "n/a"; }
Val point_json(const Opt& p) { return p.has ? Val(p.value) : Val(); }

}  // namespace

// Works on the value's text, so a JSON number and a cell such as "$1,200" take the same path; the
// latter becomes 1200. Text that is no number, zero, negative numbers and NaN give an Opt without
// a value.
Opt num_of(const Val& v) {
  const std::string text = vove::strip(vove::replace_all(vove::replace_all(vove::pystr(v), "$", ""), ",", ""));
  const std::optional<double> x = vove::parse_float(text);
  if (x && *x > 0) return Opt{true, *x};
  return Opt{};
}

// Turns the raw answers into rows that analyse() can rely on: four positive prices in rising
// order. Everything else is only counted in dropped, which is reset here and not added to.
std::vector<Row> read(const std::string& path, long long& dropped) {
  struct stat st {};
  std::vector<Raw> raws;
  // A path that does not exist fails stat() and falls through to the name test, so a missing .csv
  // is reported by the file reader and any other missing path by the PricingError below.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    raws = read_folder(path);
  else if (ends_with(path, ".csv"))
    raws = read_csv(path);
  else
    throw PricingError("give the panel's answers folder or a .csv");
  std::vector<Row> rows;
  dropped = 0;
  for (const Raw& r : raws) {
    const bool complete = r.readable && r.opt[0].has && r.opt[1].has && r.opt[2].has && r.opt[3].has;
    // Equal neighbours are allowed: 5, 5, 10, 20 is kept, while 5, 12, 10, 20 is dropped.
    // analyse() depends on this order when it takes the grid's ends from the too cheap and too
    // expensive answers alone.
    if (complete && r.opt[0].value <= r.opt[1].value && r.opt[1].value <= r.opt[2].value &&
        r.opt[2].value <= r.opt[3].value)
      rows.push_back(Row{r.opt[0].value, r.opt[1].value, r.opt[2].value, r.opt[3].value});
    else
      ++dropped;
  }
  return rows;
}

Res analyse(const std::vector<Row>& rows) {
  // The minimum also makes rows[0], the division by n and the median index below valid.
  if (rows.size() < 5) throw PricingError("need at least 5 complete answers (got " + std::to_string(rows.size()) + ")");
  double lo = rows[0].too_cheap, hi = rows[0].too_expensive;
  for (const Row& r : rows) {
    lo = std::min(lo, r.too_cheap);
    hi = std::max(hi, r.too_expensive);
  }
  // Aims at about 400 steps, in whole cents and never finer than one cent. Answers from 5 to 85
  // give 80 / 400 = 0.20, so 401 prices; answers from 1 to 3 give 0.005, which ends up as 0.01.
  const double raw = round_to((hi - lo) / 400, 2);
  const double step = raw > 0.01 ? raw : 0.01;
  std::vector<double> grid;
  // Repeated addition of step gathers rounding error, and without this margin the last price could
  // land just above hi and be left out.
  const double top = hi + 0.000000001;
  for (double p = lo; p <= top; p += step) {
    // The stored price is rounded while p runs on unrounded. The comparisons below include
    // equality, so a price such as 5.6000000001 would miss an answer of 5.6.
    grid.push_back(round_to(p, 4));
    // In both cases p can no longer pass top: it is infinite, or step is smaller than the distance
    // between neighbouring doubles at p. Without the check the loop would fill memory forever.
    if (std::isinf(p) || p + step == p)
      throw vove::PyErr("MemoryError", "the price grid never ends (an answer is too large)");
  }
  const double n = double(rows.size());
  const size_t m = grid.size();
  std::vector<double> too_cheap(m), cheap(m), expensive(m), too_expensive(m), not_cheap(m), not_expensive(m);
  for (size_t i = 0; i < m; ++i) {
    const double x = grid[i];
    double c[4] = {0, 0, 0, 0};
    for (const Row& r : rows) {
      // Each comparison adds 0 or 1. The two cheap curves count answers at or above x and so fall,
      // the two expensive ones count answers at or below x and so rise. For cheap answers 8, 10,
      // 12, 14, 16 and x = 12 the share is 3 / 5 = 0.6, and not_cheap is 0.4.
      c[0] += r.too_cheap >= x;
      c[1] += r.cheap >= x;
      c[2] += r.expensive <= x;
      c[3] += r.too_expensive <= x;
    }
    too_cheap[i] = c[0] / n;
    cheap[i] = c[1] / n;
    expensive[i] = c[2] / n;
    too_expensive[i] = c[3] / n;
    not_cheap[i] = 1 - cheap[i];
    not_expensive[i] = 1 - expensive[i];
  }
  Res res;
  res.n = int64_t(rows.size());
  // crossing() needs the rising curve first and the falling one second; in each of these four
  // calls the order matters.
  res.pmc = crossing(grid, not_cheap, too_cheap);
  res.pme = crossing(grid, too_expensive, not_expensive);
  res.opp = crossing(grid, too_expensive, too_cheap);
  res.ipp = crossing(grid, expensive, cheap);
  for (int q = 0; q < 4; ++q) {
    std::vector<double> answers;
    for (const Row& r : rows) {
      const double v[4] = {r.too_cheap, r.cheap, r.expensive, r.too_expensive};
      answers.push_back(v[q]);
    }
    std::sort(answers.begin(), answers.end());
    // Takes the upper middle and does not average: with six answers it is index 3, the fourth
    // smallest. The median is thus a price somebody gave.
    res.median[q] = answers[answers.size() / 2];
  }
  return res;
}

std::string report(const Res& res, long long dropped, bool has_price, double price) {
  std::vector<std::string> lines = {"# Price sensitivity", ""};
  std::string line = std::to_string(res.n) + " complete answers";
  if (dropped != 0) line += ", " + std::to_string(dropped) + " dropped (incomplete or out of order)";
  lines.push_back(line + ". Simulated buyers: use this to pick what to test, not as the final word.");
  lines.emplace_back();
  lines.push_back("| point | price | what it means |");
  lines.push_back("| --- | ---: | --- |");
  lines.push_back("| PMC | " + point(res.pmc) + " | below this, too many think it is too cheap to be good |");
  lines.push_back("| OPP | " + point(res.opp) + " | as many say too cheap as too expensive: the least resistance |");
  lines.push_back("| IPP | " + point(res.ipp) + " | as many call it a bargain as call it expensive |");
  lines.push_back("| PME | " + point(res.pme) + " | above this, too many say it is too expensive to buy |");
  lines.emplace_back();
  lines.push_back("**Acceptable range: " + point(res.pmc) + " to " + point(res.pme) + ".**");
  lines.emplace_back();
  lines.push_back("Median answers: too cheap " + money(res.median[0]) + ", a bargain " + money(res.median[1]) +
                  ", getting expensive " + money(res.median[2]) + ", too expensive " + money(res.median[3]) + ".");
  // A position can be stated only if both ends of the range were found; otherwise the sentence is
  // left out. Both ends count as inside.
  if (has_price && res.pmc.has && res.pme.has) {
    const char* position = price < res.pmc.value                            ? "below"
                           : price >= res.pmc.value && price <= res.pme.value ? "inside"
                                                                               : "above";
    lines.emplace_back();
    lines.push_back("Your current price, " + money(price) + ", is **" + position + "** the acceptable range.");
  }
  return vove::join(lines, "\n") + "\n";
}

// Exit code 0 is a finished report, 2 is input that cannot be used. Errors not caught below leave
// the function.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "van_westendorp";
  parser.description = "Price sensitivity (Van Westendorp) for founder-pricing. Standard library only.";
  parser.pos("source").help = "the panel's answers folder, or a CSV";
  vove::Arg& price_arg = parser.opt({"--price"});
  price_arg.type = "float";
  price_arg.help = "your current price, to place it on the range";
  parser.opt({"--out"}).help = "write the report here (markdown)";
  parser.opt({"--json"}).store_true();
  const Val args = vove::parse_args(parser, argv);

  long long dropped = 0;
  Res res;
  try {
    const std::vector<Row> rows = read(vove::S(args, "source"), dropped);
    res = analyse(rows);
  } catch (const PricingError& e) {
    vove::eprint(std::string("error: ") + e.what());
    return 2;
  } catch (const vove::OSError& e) {
    // Error number 2 is "no such file or directory"; other system errors are not turned into a
    // message here.
    if (e.err != 2) throw;
    vove::eprint(std::string("error: ") + e.what());
    return 2;
  }
  // This branch returns before --price and --out are looked at, so neither has an effect on the
  // JSON output.
  if (vove::B(args, "json")) {
    Val points = Val::dict();
    points.d->set("PMC", point_json(res.pmc));
    points.d->set("PME", point_json(res.pme));
    points.d->set("OPP", point_json(res.opp));
    points.d->set("IPP", point_json(res.ipp));
    Val median = Val::dict();
    for (int q = 0; q < 4; ++q) median.d->set(KEYS[q], Val(res.median[q]));
    Val doc = Val::dict();
    doc.d->set("n", Val(res.n));
    doc.d->set("points", points);
    doc.d->set("range", Val::list({point_json(res.pmc), point_json(res.pme)}));
    doc.d->set("median", median);
    doc.d->set("dropped", Val(dropped));
    vove::DumpOpts opts;
    opts.indent = 1;
    vove::out(vove::dumps(doc, opts) + "\n");
    return 0;
  }
  const Val price = vove::get(args, "price");
  // The 0.0 only fills the argument; report() does not read price when has_price is false.
  const std::string text = report(res, dropped, !price.is_none(), price.is_none() ? 0.0 : price.num());
  const std::string out = vove::S(args, "out");
  if (!out.empty()) {
    vove::write_text(out, text);
    // Text for the terminal has its control characters escaped, while the file above receives the
    // report unchanged.
    vove::out(vove::control_escape_text("wrote " + out + "\n"));
  } else {
    vove::out(vove::control_escape_text(text));
  }
  return 0;
}

}  // namespace vevazizov::founder::vw
