// metrics.json: where it is, reading, checking and writing it, and the
// readers of months and numbers the letters use.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/updates/updates.h"

namespace vevazizov::seed_updates {

// Reads, checks and writes the metrics document kept in metrics.json under the folder given as
// dir, and turns its months and figures into checked values. load chains metrics_path, read_json
// and validate, so its caller gets a document only when no problem was found. validate relies on
// parse_month and D, catching the UpdateError they throw and gathering the messages into one
// report. months_by_key, values_of and sorted_months then serve code that looks things up in a
// document.
std::string metrics_path(const vove::Val& args) { return seed::join_path(vove::S(args, "dir"), "metrics.json"); }

// A failed stat counts as a missing file: that is an UpdateError when required is set and an empty
// value otherwise. Invalid JSON throws in both cases.
vove::Val read_json(const std::string& path, const std::string& name, bool required) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (required) throw UpdateError("no " + name + " at " + path);
    return vove::Val();
  }
  // Reading stays outside the try, so an error from read_text reaches the caller as it is and is
  // not reported as invalid JSON.
  const std::string text = vove::read_text(path);
  try {
    return vove::loads(text);
  } catch (const vove::PyErr& e) {
    if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError" && e.type != "UnicodeDecodeError") throw;
    throw UpdateError(path + " is not valid JSON: " + e.what());
  }
}

void write_json(const std::string& path, const vove::Val& document) {
  // The folder is what stands before the last slash or backslash, so "seed/metrics.json" gives
  // "seed". For "/metrics.json" the separator itself is kept, and a bare file name creates no
  // folder.
  const size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos) {
    const std::string folder = sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
    if (!folder.empty()) vove::makedirs(folder);
  }
  vove::DumpOpts opts;
  opts.indent = 2;
  // Months of hand-entered figures: written whole beside the file and renamed
  // over it, so a full disk or a killed run never leaves a short file.
  vove::write_replace(path, vove::dumps(document, opts) + "\n");
}

vove::Val load(const vove::Val& args) {
  vove::Val doc = read_json(metrics_path(args), "metrics (run update.py init first)", true);
  validate(doc);
  return doc;
}

// Returns the year and then the month: "2026-11" gives {2026, 11}. "2026-13" fits the pattern but
// fails the range test and falls through to the throw, as does a null or empty value, which is
// matched as empty text.
std::pair<int64_t, int64_t> parse_month(const vove::Val& value, const std::string& label) {
  const std::string text = vove::truthy(value) ? vove::pystr(value) : "";
  // The whole text: a month with a line end after it would be stored as a
  // second month that duplicate checks and file names do not expect.
  const vove::re::Match m = vove::re::compile("(\\d{4})-(\\d{2})").match_at(vove::to_u32(text), 0, false, true);
  if (m.matched) {
    const int64_t month = std::stoll(seed::ascii_digits(m.group(2)));
    if (month >= 1 && month <= 12) return {std::stoll(seed::ascii_digits(m.group(1))), month};
  }
  throw UpdateError(label + " wants YYYY-MM, like 2026-11 (got " + vove::repr(value) + ")");
}

std::pair<int64_t, int64_t> parse_month(const std::string& text, const std::string& label) {
  return parse_month(vove::Val(text), label);
}

vove::Decimal D(const vove::Val& value, const std::string& label) {
  auto refuse = [&]() -> UpdateError { return UpdateError(label + " is not a number: " + vove::repr(value)); };
  vove::Decimal d;
  // A float is converted through its printed form, not its binary value, so 0.1 comes out as the
  // decimal 0.1.
  if (value.is_float()) {
    if (!std::isfinite(value.f)) throw refuse();
    return vove::Decimal::parse(vove::float_repr(value.f));
  }
  if (value.is_none() || value.is_bool()) throw refuse();
  std::string t = vove::strip(vove::pystr(value));
  // Dollar signs are dropped only at the front: "$-5" becomes "-5", while "-$5" stays as it is.
  // The min covers text made of nothing but dollar signs, which ends up empty.
  t.erase(0, std::min(t.find_first_not_of('$'), t.size()));
  // A comma is a thousands separator only: "1,5" is refused, never read as 15.
  const vove::re::Match lead = vove::re::compile("[+-]?([\\d,]*)").match_at(vove::to_u32(t));
  // For "-1,250.75" the group holds "1,250", which passes because three digits follow the comma.
  const std::string digits = lead.group(1);
  if (digits.find(',') != std::string::npos && !vove::re::fullmatch("\\d{1,3}(,\\d{3})+", digits).matched)
    throw refuse();
  // A percent sign is dropped without scaling, so "12%" is stored as 12 and not 0.12.
  t = vove::replace_all(t, ",", "");
  while (!t.empty() && t.back() == '%') t.pop_back();
  try {
    d = vove::Decimal::parse(seed::ascii_digits(t));
  } catch (const vove::DecimalError&) {
    throw refuse();
  }
  // NaN and infinities are not JSON for other readers and stop every later
  // runway and change, so they are refused where they come in.
  if (!d.is_finite()) throw refuse();
  return d;
}

// Files each entry under the text of its month. validate refuses a month that appears twice, so in
// a loaded document no entry can hide another here.
vove::Val months_by_key(const vove::Val& document) {
  vove::Val by = vove::Val::dict();
  for (const vove::Val& entry : seed::items_of(vove::get(document, "months"))) {
    const vove::Val month = entry.is_dict() ? vove::get(entry, "month") : vove::Val();
    by.d->set(vove::pystr(month), entry);
  }
  return by;
}

// Missing, null or empty values count as an empty dict, so callers can loop over the result
// without a test of their own.
vove::Val values_of(const vove::Val& month) {
  const vove::Val v = vove::get(month, "values");
  if (!vove::truthy(v)) return vove::Val::dict();
  if (v.is_dict()) return v;
  throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(v) + "' object has no attribute 'items'");
}

std::string sorted_months(const vove::Val& by_month) {
  std::vector<std::string> keys;
  if (by_month.is_dict())
    for (const auto& [k, v] : by_month.d->items) keys.push_back(k);
  // Plain text order is also date order, because the month is zero-padded: "2026-02" sorts before
  // "2026-11".
  std::sort(keys.begin(), keys.end());
  return vove::join(keys, ", ");
}

// Gathers problems and throws once at the end, so a hand-edited file can be corrected in one go.
// Only a document that is not an object stops at once, as nothing further could be read from it.
const vove::Val& validate(const vove::Val& document) {
  if (!document.is_dict()) throw UpdateError("metrics.json must be a JSON object");
  std::vector<std::string> problems;
  vove::Val metrics = vove::get(document, "metrics");
  if (!metrics.is_list() || metrics.l->empty()) {
    problems.push_back("metrics is missing: a list of {key, label, unit}");
    // The empty list lets the month checks below still run. With no keys known, each value they
    // meet is then reported as well.
    metrics = vove::Val::list();
  }
  std::set<std::string> keys;
  std::vector<std::string> names;
  for (size_t i = 0; i < metrics.l->size(); ++i) {
    const vove::Val& m = (*metrics.l)[i];
    const vove::Val key = vove::get(m, "key");
    if (m.is_dict() && vove::truthy(key)) {
      // A unit may be left out, but one that is present, even as null, must be one of the three.
      if (const vove::Val* unit = m.d->get("unit"))
        if (!(unit->is_str() && (unit->s == "usd" || unit->s == "count" || unit->s == "pct")))
          problems.push_back("metrics[" + std::to_string(i) + "].unit is usd, count or pct (got " + vove::repr(*unit) +
                             ")");
      names.push_back(vove::pystr(key));
      if (key.is_str()) keys.insert(key.s);
    } else {
      problems.push_back("metrics[" + std::to_string(i) + "] needs a key");
    }
  }
  std::set<std::string> seen;
  const std::vector<vove::Val> months = seed::items_of(vove::get(document, "months"));
  for (size_t i = 0; i < months.size(); ++i) {
    const vove::Val& entry = months[i];
    const std::string at = "months[" + std::to_string(i) + "]";
    if (!entry.is_dict()) {
      problems.push_back(at + " must be an object");
      continue;
    }
    try {
      parse_month(vove::get(entry, "month"), at + ".month");
    } catch (const UpdateError& e) {
      problems.push_back(e.what());
      // An entry without a readable month is left here, since the messages below are labelled with
      // the month.
      continue;
    }
    const std::string m = vove::pystr(vove::get(entry, "month"));
    if (!seen.insert(m).second) problems.push_back("months has " + m + " twice");
    const vove::Val values = values_of(entry);
    for (const auto& [k, v] : values.d->items) {
      if (!keys.count(k))
        problems.push_back(m + ": " + vove::str_repr(k) + " is not one of the metrics (" + vove::join(names, ", ") + ")");
      // The value is checked even when its key is unknown, so one entry can add two problems.
      try {
        D(v, m + " " + k);
      } catch (const UpdateError& e) {
        problems.push_back(e.what());
      }
    }
    for (const char* name : {"cash", "money_in", "net_burn"}) {
      const vove::Val* v = entry.d->get(name);
      // These figures are optional, and null means the same as leaving one out.
      if (!v || v->is_none()) continue;
      try {
        D(*v, m + " " + name);
      } catch (const UpdateError& e) {
        problems.push_back(e.what());
      }
    }
  }
  if (!problems.empty()) throw UpdateError("metrics.json needs fixing:\n  - " + vove::join(problems, "\n  - "));
  return document;
}

}  // namespace vevazizov::seed_updates
