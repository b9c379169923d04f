// replica-diff/parity: scores a clone against its original from a feature
// matrix (weights by priority, credit by how far the clone has got), folds in
// screenshot comparison scores, and prints a work-list report or JSON.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "runtime/argparse.h"
#include "runtime/csv.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_social/replica.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace vevazizov::rp_parity {

using vove::Val;

namespace {

double round1(double x) {
  // Non-finite values skip the text round trip below and come back unchanged.
  if (!std::isfinite(x)) return x;
  // Rounding goes through the one-decimal text and back, so a stored score is the number its
  // printed form shows.
  return std::strtod(vove::fmt_f(x, 1).c_str(), nullptr);
}

// Expects lower-case text, which both callers prepare. An unknown word gives nullopt rather than a
// default, so score can report it as a problem while brief quietly falls back to 1.
std::optional<int> weight_of(const std::string& w) {
  if (w == "must" || w == "p0") return 3;
  if (w == "should" || w == "p1") return 2;
  if (w == "could" || w == "p2") return 1;
  return std::nullopt;
}

// An empty cell means not started and raises no problem. The word "skip" has no credit here
// because score takes such rows out before asking.
std::optional<double> credit_of(const std::string& w) {
  if (w.empty() || w == "no" || w == "todo") return 0.0;
  if (w == "yes" || w == "done") return 1.0;
  if (w == "partial") return 0.5;
  return std::nullopt;
}

// Running totals for one area, in weight units rather than feature counts: earned over possible,
// times 100, is the area's score.
struct Area {
  std::string name;
  double earned = 0, possible = 0;
  int64_t count = 0;
};

}  // namespace

// The default covers a missing key only. A key that is present with an empty value returns the
// empty string, so callers that want a default for blank cells test for that themselves. The row
// must be a dict, since row.d is used unchecked.
std::string sget(const Val& row, const std::string& key, const std::string& def) {
  const Val* v = row.d->get(key);
  if (!v) return def;
  return v->is_str() ? v->s : vove::pystr(*v);
}

// Follows Python's "in" operator: substring for a string, an equal string element for a list, a
// key for a dict. Other types raise TypeError, as Python would.
bool contains(const Val& value, const std::string& text) {
  if (value.is_str()) return value.s.find(text) != std::string::npos;
  if (value.is_list()) {
    for (const Val& e : *value.l)
      if (e.is_str() && e.s == text) return true;
    return false;
  }
  if (value.is_dict()) return value.d->has(text);
  throw vove::PyErr("TypeError", std::string("argument of type '") + vove::type_name(value) + "' is not iterable");
}

// Follows Python's float(): booleans become 1 or 0, numbers pass through, strings are parsed, and
// the rest (null, lists, dicts) raises TypeError.
double py_float_val(const Val& value) {
  if (value.is_bool()) return value.b ? 1.0 : 0.0;
  if (value.is_int() || value.is_float()) return value.num();
  if (value.is_str()) return master::py_float(value.s);
  throw vove::PyErr("TypeError", std::string("float() argument must be a string or a real number, not '") +
                                     vove::type_name(value) + "'");
}

std::vector<Val> load(const std::string& path) {
  const std::string text = vove::read_text_utf8(path, false, true, true);
  // Tested before the header is examined, so an empty file gets its own message instead of a
  // complaint about a missing column.
  if (vove::csv_rows(text, ',').empty()) throw MatrixError(path + " is empty");
  const vove::CsvDict table = vove::csv_dicts(text);
  std::vector<std::string> names;
  // Header names are stripped and lower-cased here exactly as the row keys are below, so a header
  // such as " Feature " passes the check and its cells are still found under "feature".
  for (const std::string& f : table.fieldnames) names.push_back(vove::lower(vove::strip(f)));
  // Only these three columns are compulsory. Later code reads area, original and notes with
  // defaults, so a matrix without them still scores.
  for (const char* need : {"feature", "priority", "clone"})
    if (std::find(names.begin(), names.end(), need) == names.end())
      throw MatrixError(path + " has no '" + need +
                        "' column. Columns needed: feature, area, priority, original, clone, notes");
  std::vector<Val> rows;
  int64_t line = 1;
  for (const vove::CsvRecord& rec : table.rows) {
    ++line;
    Val row = Val::dict();
    for (const auto& [key, value] : rec) {
      // The surplus cells of a row longer than the header arrive as one list
      // under no name; stripping it fails as it would in the reader's caller.
      const std::string cell = value.is_none() ? std::string() : vove::strip(rp::need_str(value, "strip"));
      // A cell without a column name is filed under the key "None".
      row.d->set(key ? vove::lower(vove::strip(*key)) : std::string("None"), Val(cell));
    }
    if (vove::S(row, "feature").empty()) continue;
    // Set after the cells, so a matrix column that is itself called "line" gives way to the record
    // number that score quotes in its problems.
    row.d->set("line", Val(line));
    rows.push_back(row);
  }
  return rows;
}

// Takes both scored rows, which carry a weight, and raw skipped or extra rows, which normally
// don't. For the latter the weight is worked out from the priority text, with unknown words
// counted as 1.
Val brief(const Val& row) {
  Val weight;
  if (const Val* w = row.d->get("weight"))
    weight = *w;
  else
    weight = Val(weight_of(vove::lower(sget(row, "priority", ""))).value_or(1));
  // The priority is rebuilt from the weight, so "p0" is reported as "must". A weight that is not a
  // number, such as the text of a matrix column named "weight" in a raw row, leaves "could".
  const char* priority = "could";
  if (weight.is_int() || weight.is_float()) {
    if (weight.num() == 3)
      priority = "must";
    else if (weight.num() == 2)
      priority = "should";
  }
  std::string clone = sget(row, "clone", "");
  if (clone.empty()) clone = "no";
  return rp::sdict({{"feature", Val(sget(row, "feature", ""))},
                    {"area", Val(sget(row, "area", ""))},
                    {"priority", Val(priority)},
                    {"clone", Val(clone)},
                    {"notes", Val(sget(row, "notes", ""))}});
}

// Sorts rows into extras, skipped and counted, and computes each score from the counted ones
// alone. The original column is tested first, so a row with original "no" and clone "skip" is an
// extra, not a skipped feature.
Val score(const std::vector<Val>& rows) {
  std::vector<Val> counted, skipped, extras;
  std::vector<std::string> problems;
  for (const Val& row : rows) {
    std::string original = vove::lower(sget(row, "original", "yes"));
    // The default passed to sget handles a missing column; this handles a blank cell. Either way
    // the feature is taken to exist in the original.
    if (original.empty()) original = "yes";
    const std::string clone = vove::lower(sget(row, "clone", ""));
    const std::string priority = vove::lower(sget(row, "priority", ""));
    if (original == "no" || original == "n" || original == "false") {
      extras.push_back(row);
      continue;
    }
    if (clone == "skip") {
      skipped.push_back(row);
      continue;
    }
    // Relies on the "line" entry that load puts on each row.
    const std::string n = vove::pystr(vove::get(row, "line"));
    const std::optional<int> w = weight_of(priority);
    if (!w)
      problems.push_back("line " + n + ": priority '" + sget(row, "priority", "") +
                         "' is not must/should/could, counted as could");
    const std::optional<double> c = credit_of(clone);
    if (!c)
      problems.push_back("line " + n + ": clone '" + sget(row, "clone", "") +
                         "' is not yes/partial/no/skip, counted as no");
    // A deep copy by way of JSON, so weight and credit are set on a separate dict and the caller's
    // rows stay as loaded.
    Val copy = vove::loads(vove::dumps(row, vove::DumpOpts{}));
    // Written after the copy, so these values replace matrix columns that happen to be named
    // "weight" or "credit".
    copy.d->set("weight", Val(w.value_or(1)));
    copy.d->set("credit", Val(c.value_or(0.0)));
    counted.push_back(copy);
  }

  // These read the integer and float fields directly, with no type check. They hold only for
  // counted rows, where the loop above stored an int and a double.
  auto weight = [](const Val& r) { return vove::get(r, "weight").i; };
  auto credit = [](const Val& r) { return vove::get(r, "credit").f; };
  int64_t possible = 0;
  double earned = 0.0;
  for (const Val& r : counted) {
    possible += weight(r);
    // A must at partial earns 3 * 0.5 = 1.5 of 3 and a could that is done earns 1 of 1, so the two
    // together give 2.5 of 4, a score of 62.5.
    earned += double(weight(r)) * credit(r);
  }
  // With no counted rows the score is 0 rather than a division by zero.
  const double feature = possible == 0 ? 0.0 : earned * 100 / double(possible);

  std::vector<Area> areas;
  for (const Val& r : counted) {
    std::string name = sget(r, "area", "");
    if (name.empty()) name = "(no area)";
    // The linear search keeps areas in order of first appearance, which the stable sort below
    // preserves between equal scores.
    auto it = std::find_if(areas.begin(), areas.end(), [&](const Area& a) { return a.name == name; });
    if (it == areas.end()) {
      areas.push_back({name});
      // push_back may move the vector's storage, so the iterator is taken again instead of reusing
      // the old one.
      it = areas.end() - 1;
    }
    it->earned += double(weight(r)) * credit(r);
    it->possible += double(weight(r));
    it->count += 1;
  }
  std::vector<Val> by_area;
  for (const Area& a : areas)
    by_area.push_back(rp::sdict({{"area", Val(a.name)},
                                 {"score", Val(a.possible == 0 ? 0.0 : round1(a.earned * 100 / a.possible))},
                                 {"features", Val(a.count)}}));
  // Compares the rounded scores, so areas that differ only beyond the first decimal count as tied.
  std::stable_sort(by_area.begin(), by_area.end(),
                   [](const Val& a, const Val& b) { return vove::get(a, "score").f < vove::get(b, "score").f; });

  std::vector<Val> missing;
  // Partial features are included as well, since their credit is 0.5.
  for (const Val& r : counted)
    if (credit(r) < 1.0) missing.push_back(r);
  // Build order: heavier weight first, then less credit, then area and feature name. A must at
  // "no" comes before a must at "partial", and both before a should at "no". Credits are exactly
  // 0, 0.5 or 1, so comparing them with != is exact. Names compare by character code, so capitals
  // sort before lower case.
  std::stable_sort(missing.begin(), missing.end(), [&](const Val& a, const Val& b) {
    if (weight(a) != weight(b)) return weight(a) > weight(b);
    if (credit(a) != credit(b)) return credit(a) < credit(b);
    const std::string aa = sget(a, "area", ""), ba = sget(b, "area", "");
    if (aa != ba) return aa < ba;
    return sget(a, "feature", "") < sget(b, "feature", "");
  });

  int64_t must_total = 0, must_done = 0;
  for (const Val& r : counted)
    if (weight(r) == 3) {
      ++must_total;
      // The comparison adds 0 or 1, so a partial must-have is not counted as done.
      must_done += credit(r) == 1.0;
    }
  auto briefs = [](const std::vector<Val>& list) {
    Val out = Val::list();
    for (const Val& r : list) out.l->push_back(brief(r));
    return out;
  };
  // combine adds to this dict and render reads it by these key names, so a renamed key must change
  // in all three places.
  return rp::sdict({{"feature_score", Val(round1(feature))},
                    {"counted", Val(int64_t(counted.size()))},
                    {"must_have_done", Val(must_done)},
                    {"must_have_total", Val(must_total)},
                    {"by_area", Val::list(by_area)},
                    {"missing", briefs(missing)},
                    {"skipped", briefs(skipped)},
                    {"extras", briefs(extras)},
                    {"problems", vove::strlist(problems)}});
}

std::vector<Val> visual_scores(const std::vector<std::string>& paths) {
  std::vector<Val> out;
  for (const std::string& path : paths) {
    const Val doc = vove::loads(vove::read_text_utf8(path));
    if (!contains(doc, "score")) throw MatrixError(path + " is not imgdiff.py --json output");
    const vove::Dict& d = master::as_dict(doc);
    // Without a "files" entry, or without "clone" inside it, the screen is labelled with the path
    // of the JSON file itself.
    const Val files = d.at("files", Val::dict());
    const Val file = master::as_dict(files).at("clone", Val(path));
    // Converted to a double here because combine reads the float field directly, while the JSON
    // may hold an integer or a numeric string.
    const double s = py_float_val(d.at("score"));
    const Val mode = d.at("mode", Val("layout"));
    out.push_back(rp::sdict({{"file", file}, {"score", Val(s)}, {"mode", mode}}));
  }
  return out;
}

Val combine(Val result, const std::vector<Val>& visual) {
  // With no screenshots the overall score is the feature score alone, and "visual" and
  // "layout_score" stay unset, which render uses to leave out its layout line.
  if (visual.empty()) {
    result.d->set("overall", vove::get(result, "feature_score"));
    return result;
  }
  double sum = 0.0;
  for (const Val& e : visual) sum += vove::get(e, "score").f;
  const double mean = sum / double(visual.size());
  result.d->set("visual", Val::list(visual));
  result.d->set("layout_score", Val(round1(mean)));
  // Features weigh 80 percent and layout 20. With a feature score of 62.5 and screens at 90 and
  // 95, the mean is 92.5 and the overall is 50 + 18.5 = 68.5. The unrounded mean goes in, so
  // rounding layout_score does not affect the result.
  result.d->set("overall", Val(round1(vove::get(result, "feature_score").f * 0.8 + mean * 0.2)));
  return result;
}

std::string render(const Val& result, bool markdown) {
  const std::string H = markdown ? "## " : "";
  auto f1 = [&](const Val& v, const char* key) { return vove::fmt_f(vove::get(v, key).num(), 1); };
  auto num = [&](const char* key) { return vove::get(result, key).i; };
  // Returns a copy, and an empty vector when the entry is not a list. The Screens section below
  // depends on this when no screenshots were given.
  auto list = [&](const char* key) {
    const Val v = vove::get(result, key);
    return v.is_list() ? *v.l : std::vector<Val>();
  };
  std::vector<std::string> lines;
  lines.push_back(H + "Parity: " + f1(result, "overall") + " / 100");
  lines.emplace_back();
  lines.push_back("features " + f1(result, "feature_score") + "  (" + std::to_string(num("counted")) +
                  " counted, must-haves " + std::to_string(num("must_have_done")) + " of " +
                  std::to_string(num("must_have_total")) + " done)");
  if (result.d->has("layout_score"))
    lines.push_back("layout   " + f1(result, "layout_score") + "  (" + std::to_string(list("visual").size()) +
                    " screens compared)");
  // Judged from must-haves alone, so the warning can appear beside a high overall score.
  const int64_t open = num("must_have_total") - num("must_have_done");
  if (open > 0) {
    lines.emplace_back();
    lines.push_back("Not shippable yet: " + std::to_string(open) + " must-have features are not done.");
  }
  lines.emplace_back();
  lines.push_back(H + "By area, weakest first");
  // Printed in the order score left them; no sorting happens here. The missing list below relies
  // on its order in the same way.
  for (const Val& a : list("by_area"))
    lines.push_back("- " + vove::ljust(vove::S(a, "area"), 28) + " " + vove::rjust(f1(a, "score"), 5) + "  (" +
                    std::to_string(vove::get(a, "features").i) + " features)");
  lines.emplace_back();
  lines.push_back(H + "Missing, in build order");
  const std::vector<Val> missing = list("missing");
  if (missing.empty()) lines.push_back("- nothing. Every counted feature is done.");
  for (const Val& m : missing) {
    const std::string area = vove::S(m, "area");
    std::string line = "- [" + vove::S(m, "priority") + "] " + (area.empty() ? "-" : area) + ": " +
                       vove::S(m, "feature") + ", " + vove::S(m, "clone");
    if (!vove::S(m, "notes").empty()) line += "  (" + vove::S(m, "notes") + ")";
    lines.push_back(line);
  }
  const std::vector<Val> skipped = list("skipped");
  if (!skipped.empty()) {
    lines.emplace_back();
    lines.push_back(H + "Left out on purpose (not scored)");
    for (const Val& s : skipped) {
      const std::string notes = vove::S(s, "notes");
      lines.push_back("- " + vove::S(s, "feature") + ": " + (notes.empty() ? "no reason given, add one" : notes));
    }
  }
  const std::vector<Val> extras = list("extras");
  if (!extras.empty()) {
    lines.emplace_back();
    lines.push_back(H + "Yours, not in the original (not scored)");
    for (const Val& e : extras) lines.push_back("- " + vove::S(e, "feature"));
  }
  std::vector<Val> screens = list("visual");
  if (!screens.empty()) {
    // Puts the lowest score first. Only the local copy is reordered, so the result keeps the order
    // of the command line.
    std::stable_sort(screens.begin(), screens.end(), [](const Val& a, const Val& b) {
      return vove::get(b, "score").num() > vove::get(a, "score").num();
    });
    lines.emplace_back();
    lines.push_back(H + "Screens");
    // The label can come straight from the JSON document and need not be a string, so pystr turns
    // it into text.
    for (const Val& s : screens)
      lines.push_back("- " + vove::ljust(vove::pystr(vove::get(s, "file")), 40) + " " +
                      vove::rjust(f1(s, "score"), 5));
  }
  const std::vector<Val> problems = list("problems");
  if (!problems.empty()) {
    lines.emplace_back();
    lines.push_back(H + "Fix in the matrix");
    for (const Val& p : problems) lines.push_back("- " + p.s);
  }
  return vove::join(lines, "\n");
}

// Exit codes: 0 for success, 1 when the overall score is under --fail-under, 2 when the input
// could not be loaded or scored.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "parity";
  parser.description = "Feature parity score for replica-diff. Standard library only.";
  parser.pos("matrix").help = "the feature matrix CSV";
  // The empty list default lets the loop over paths below run the same way whether or not the flag
  // was given.
  vove::Arg& visual = parser.opt({"--visual"}).def(Val::list());
  visual.nargs = "*";
  visual.help = "imgdiff.py --json outputs to fold in";
  parser.opt({"--json"}).store_true();
  parser.opt({"--markdown"}).store_true();
  parser.opt({"--fail-under"}).type = "float";
  const Val args = vove::parse_args(parser, argv);

  std::vector<std::string> paths;
  for (const Val& p : vove::iter(vove::get(args, "visual"))) paths.push_back(p.s);
  Val result;
  try {
    const std::vector<Val> rows = load(vove::S(args, "matrix"));
    // Loading, scoring and combining all finish before output starts, so a failure handled below
    // prints its error line and no partial report.
    result = combine(score(rows), visual_scores(paths));
  } catch (const vove::PyErr& e) {
    // Only matrix errors and those os_or_value accepts become a short message; other errors
    // propagate to the caller.
    if (e.type != "MatrixError" && !rp::os_or_value(e)) throw;
    vove::eprint(std::string("parity: ") + e.what());
    return 2;
  }
  if (vove::B(args, "json")) {
    rp::print_json(result);
  } else {
    // render copies matrix cells verbatim, so the whole report goes through the control-character
    // escaping once, just before it is written.
    vove::out(vove::control_escape_text(render(result, vove::B(args, "markdown"))));
    vove::out("\n");
  }
  const Val threshold = vove::get(args, "fail_under");
  if (threshold.is_none()) return 0;
  // Checked after printing, so a failing run still shows its report. The comparison is strict: an
  // overall score equal to the threshold passes.
  return threshold.num() > vove::get(result, "overall").num() ? 1 : 0;
}

}  // namespace vevazizov::rp_parity
