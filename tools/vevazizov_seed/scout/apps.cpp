// One app from what the user typed (an id or a name), its recent reviews as
// one reviews document, and the dates and ordering the scout's commands share.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

namespace {

// Indexed from 0, so month 3 is MONTHS[2].
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Booleans count as numbers, as they do in Python, where True < 2 holds.
bool is_num(const vove::Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

}  // namespace

// Orders two strings by their bytes or two numbers by value. A mixed pair, or a type such as null,
// raises TypeError instead of getting an arbitrary order.
bool py_lt(const vove::Val& a, const vove::Val& b) {
  if (a.is_str() && b.is_str()) return a.s < b.s;
  if (is_num(a) && is_num(b)) return seed::num_cmp(a, b) < 0;
  throw vove::PyErr("TypeError", std::string("'<' not supported between instances of '") + vove::type_name(a) +
                                     "' and '" + vove::type_name(b) + "'");
}

// Returns the app id with its search row. An id typed directly skips the search and comes back
// with a null row, which load_app has to fill by lookup or by its fallback.
std::pair<std::string, vove::Val> resolve(Source& source, const std::string& argument) {
  const std::string term = vove::strip(argument);
  // Six to twelve digits, with or without a leading "id", are taken as an id; "12345" is too short
  // and is searched as a name.
  if (vove::re::compile("^(?:id)?\\d{6,12}$").match_at(vove::to_u32(term)).matched) {
    const std::string digits = seed::ascii_digits(term.rfind("id", 0) == 0 ? term.substr(2) : term);
    // The round trip through BigInt drops leading zeros, so "id000123456" and "123456" both give
    // 123456 and share one saved file name.
    return {vove::BigInt::parse(digits).str(), vove::Val()};
  }
  const std::vector<vove::Val> rows = find_apps(source, term, 10);
  if (rows.empty()) throw ScoutError("no App Store app found for " + vove::str_repr(term), 1);
  const std::string needle = vove::lower(term);
  // Points into rows, which is neither changed nor destroyed before the chosen row is copied into
  // the result.
  const vove::Val* best = nullptr;
  vove::Val best_count;
  for (const vove::Val& row : rows) {
    if (vove::lower(vove::pystr(vove::get(row, "app_name"))).find(needle) == std::string::npos) continue;
    const vove::Val r = vove::get(row, "ratings");
    // A row without a ratings count competes as 0, so it can still win when it is the only name
    // that matches.
    const vove::Val count = vove::truthy(r) ? r : vove::Val(0);
    // Strictly less keeps the earlier row on a tie: with counts 50, 200 and 200 the second row is
    // chosen.
    if (!best || py_lt(best_count, count)) {
      best = &row;
      best_count = count;
    }
  }
  // Search results whose names do not contain the term are never picked silently; up to three are
  // offered with their ids instead.
  if (!best) {
    std::vector<std::string> first;
    for (size_t i = 0; i < rows.size() && i < 3; ++i)
      first.push_back(vove::pystr(vove::get(rows[i], "app_name")) + " (" + vove::pystr(vove::get(rows[i], "app_id")) +
                      ")");
    throw ScoutError("no app named " + vove::str_repr(term) + " in the search; use its id: " + vove::join(first, ", "),
                     1);
  }
  return {vove::pystr(vove::get(*best, "app_id")), *best};
}

// Reads pages in order until the limit or the first empty page. Returns the reviews without
// repeats, in feed order, and the number of pages that had entries.
std::pair<std::vector<vove::Val>, long long> fetch_reviews(Source& source, const std::string& id, long long pages) {
  if (pages < 1 || pages > 10)
    throw ScoutError("--pages is 1 to 10 (the feed stops at 10 pages of 50: the 500 most recent)", 2);
  std::vector<vove::Val> seen, out;
  long long read = pages;
  for (long long n = 1; n <= pages; ++n) {
    const std::vector<vove::Val> entries = parse_feed(source.page(id, n));
    if (entries.empty()) {
      // The empty page is not counted: if page 4 is empty, read is 3, and if page 1 is empty, it
      // is 0.
      read = n - 1;
      break;
    }
    for (const vove::Val& e : entries) {
      const vove::Val rid = vove::get(e, "id");
      bool dup = false;
      // Only a review with an id can be recognised as a repeat; those without one are all kept.
      if (vove::truthy(rid))
        for (const vove::Val& s : seen)
          if (same_key(s, rid)) {
            dup = true;
            break;
          }
      if (dup) continue;
      seen.push_back(rid);
      out.push_back(e);
    }
  }
  return {out, read};
}

// Returns the reviews document and whether it was fetched in this run. The flag is false when the
// document was read from the seed folder.
std::pair<vove::Val, bool> load_app(Source& source, const std::string& argument, long long pages,
                                    const std::string& seed_folder, long long today) {
  // The id is needed to find a saved file, so a name is searched for even when its reviews are
  // already saved.
  auto [id, row] = resolve(source, argument);
  if (!seed_folder.empty()) {
    const std::string path = seed::join_path(seed::join_path(seed_folder, "reviews"), id + ".json");
    // A saved file is returned as it stands, so pages and today have no effect on it. An offline
    // source bypasses it.
    if (vove::is_file(path) && source.offline.empty()) return {read_json(path, "reviews"), false};
  }
  const vove::Val look = source.lookup(id);
  // A lookup result replaces the search row. Without results the row from resolve stays, which is
  // null for a typed id.
  if (vove::truthy(look) && vove::truthy(oget(look, "results"))) {
    const vove::Val results = at(look, "results");
    if (!results.is_list() || results.l->empty()) throw vove::PyErr("KeyError", "0");
    row = app_row(results.l->front());
  }
  auto [reviews, read] = fetch_reviews(source, id, pages);
  if (reviews.empty())
    throw ScoutError("no reviews for app " + id + " (a wrong id, or an app with no reviews in this country)", 1);
  // Neither lookup nor search described the app, so its id stands in for both names. There is no
  // seller here, which is why the document reads that field with get rather than at.
  if (!vove::truthy(row))
    row = seed::obj({{"app_id", vove::Val(id)},
                     {"app_name", vove::Val(id)},
                     {"name", vove::Val(id)},
                     {"rating", vove::Val()},
                     {"ratings", vove::Val()}});
  std::string src = source.rss(1, id);
  // There are reviews by now, so read is at least 1. One page needs no suffix; three give "(pages
  // 1-3)".
  if (read >= 2) src += " (pages 1-" + std::to_string(read) + ")";
  vove::Val doc = seed::obj({{"created_by", vove::Val("radi-dazer")},
                             {"app_id", seed::int_val(vove::BigInt::parse(id))},
                             {"name", at(row, "name")},
                             {"app_name", at(row, "app_name")},
                             {"seller", vove::get(row, "seller")},
                             {"rating", vove::get(row, "rating")},
                             {"ratings", vove::get(row, "ratings")},
                             {"country", vove::Val(source.country)},
                             {"fetched", vove::Val(vove::date_iso(today))},
                             {"pages", vove::Val(read)},
                             {"source", vove::Val(src)},
                             {"reviews", vove::Val::list(reviews)}});
  return {doc, true};
}

// Gives the day as a day count, from the today option when it is set and from the clock otherwise.
// Text that is not a real calendar day throws ScoutError.
long long today_of(const vove::Val& options) {
  const vove::Val v = vove::get(options, "today");
  if (!vove::truthy(v)) return seed::today_days();
  const std::string text = vove::pystr(v);
  auto refuse = [&]() { return ScoutError("--today wants YYYY-MM-DD, not " + vove::str_repr(text), 2); };
  // One-digit months and days are accepted, and so is a day padded with a space, which is why the
  // day is stripped before conversion.
  vove::re::Match m =
      vove::re::compile("^(\\d\\d\\d\\d)-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])$", 2)
          .match_at(vove::to_u32(text));
  // In this pattern language $ also matches before a final newline, so that case is refused
  // separately.
  if (!m.matched || (!text.empty() && text.back() == '\n')) throw refuse();
  const long long y = std::stoll(seed::ascii_digits(m.group(1)));
  const long long mo = std::stoll(seed::ascii_digits(m.group(2)));
  const long long d = std::stoll(seed::ascii_digits(vove::strip(m.group(3))));
  constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The pattern has limited mo to 1 through 12, so the index is in range. February gives 28 + 1 =
  // 29 in a leap year; 2000 is one, 1900 is not.
  const long long last = lengths[mo - 1] + (mo == 2 && leap ? 1 : 0);
  // Year 0000 fits the pattern and is turned away here.
  if (y < 1 || d > last) throw refuse();
  return vove::days_from_civil(y, mo, d);
}

// Reads only the first ten characters, so a time after the date is ignored: month "03" and day
// "05" come out as "Mar 5" followed by the year. Text that does not split into three whole numbers
// is returned whole and unchanged.
std::string nice_date(const vove::Val& v) {
  const std::string text = str_of(v, "object is not subscriptable");
  const std::vector<std::string> parts = vove::split(vove::cpslice(text, 0, 10), "-", -1);
  std::vector<vove::BigInt> values;
  for (const std::string& p : parts) {
    std::optional<vove::BigInt> n = py_int_str(p);
    if (!n) return text;
    values.push_back(*n);
  }
  if (values.size() != 3) return text;
  const vove::BigInt& month = values[1];
  // The month is checked while still a BigInt, before it is narrowed and used as an index; month
  // 13 returns the text as given.
  if (vove::BigInt(1LL) > month || month > vove::BigInt(12LL)) return text;
  return std::string(MONTHS[month.to_ll() - 1]) + " " + values[2].str() + " " + values[0].str();
}

}  // namespace vevazizov::seed_scout
