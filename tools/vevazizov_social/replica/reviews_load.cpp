// replica-entrepreneur/reviews, its inputs: the review CSV (rows without a
// traceable link dropped, repeated texts removed) and the themes file, with
// the small parsers for dates, star ratings and hosts.
#include <string>
#include <unordered_set>

#include "runtime/csv.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_social/replica.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace vevazizov::rp_reviews {

using vove::Val;

namespace {

// Turns the two input files into the structures the analysis reads. load_reviews maps each CSV row
// to cells by normalised header name, filters the rows and hands single cells to parse_date,
// parse_rating and host. load_themes walks the JSON and sends each pattern through compile_pat,
// which ignores case. A missing column or theme id stops the load with an error, while an
// unreadable date or rating only leaves that field empty.
constexpr int kIgnoreCase = 2;

int64_t digits_of(const std::string& text) { return std::stoll(master::ascii_digits(text)); }

// The runtime's message for looking up "id" in an item that is no dict.
[[noreturn]] void not_subscriptable(const Val& item) {
  if (item.is_str()) throw vove::PyErr("TypeError", "string indices must be integers, not 'str'");
  if (item.is_list()) throw vove::PyErr("TypeError", "list indices must be integers or slices, not str");
  throw vove::PyErr("TypeError", std::string("'") + vove::type_name(item) + "' object is not subscriptable");
}

}  // namespace

// The month must be 1 to 12, since it indexes the table directly. The century rule makes February
// 2000 29 days long and February 1900 28.
int64_t month_len(int64_t year, int64_t month) {
  static constexpr int64_t L[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return L[month - 1];
}

// Tries a full date first and then year and month alone, which gives day 1. "2024-03-15T10:00"
// gives 15 March and "2024-03" gives 1 March. "2024-02-30" fails the day check in the first round,
// and the second round reads it as 1 February.
std::optional<Date> parse_date(const std::string& text) {
  static const char* const F1 =
      "(?P<Y>\\d\\d\\d\\d)-(?P<m>1[0-2]|0[1-9]|[1-9])-(?P<d>3[0-1]|[1-2]\\d|0[1-9]|[1-9]| [1-9])";
  static const char* const F2 = "(?P<Y>\\d\\d\\d\\d)-(?P<m>1[0-2]|0[1-9]|[1-9])";
  const std::string t = vove::strip(text);
  for (int which = 0; which < 2; ++which) {
    const std::string head = vove::cpslice(t, 0, which == 0 ? 10 : 7);
    const std::vector<uint32_t> cps = vove::to_u32(head);
    const vove::re::Match m = vove::re::compile(which == 0 ? F1 : F2, kIgnoreCase).match_at(cps, 0);
    // The pattern has to use up the whole cut text. "2024-3-5 x" fails both rounds: the first
    // leaves " x" over and the second, cut to "2024-3-", leaves the last dash.
    if (!m.matched || m.end() != int64_t(cps.size())) continue;
    const int64_t year = digits_of(m.group(1));
    const int64_t month = digits_of(m.group(2));
    // The day pattern also takes a space before a single digit, as in "2024-03- 5", hence the
    // strip.
    const int64_t day = which == 0 ? digits_of(vove::strip(m.group(3))) : 1;
    if (year >= 1 && day <= month_len(year, month)) return Date{year, month, day};
  }
  return std::nullopt;
}

// Reads the number at the start and ignores what follows: "4.5 out of 5" gives 4.5 and "4/5" gives
// 4. Values outside 1 to 5 count as no rating, so "10" is not scaled down.
std::optional<double> parse_rating(const std::string& text) {
  const std::string t = vove::strip(text);
  if (t.empty()) return std::nullopt;
  const vove::re::Match m = vove::re::match("^\\s*(\\d+(?:\\.\\d+)?)", t);
  if (!m.matched) return std::nullopt;
  const double x = master::py_float(m.group(1));
  if (x >= 1.0 && x <= 5.0) return x;
  return std::nullopt;
}

std::string host(const std::string& url) {
  const vove::re::Match m = vove::re::match("^https?://(?:www\\.)?([^/]+)", url);
  return m.matched ? m.group(1) : "unknown";
}

const vove::re::Regex* compile_pat(const Val& value) {
  if (!value.is_str()) throw vove::PyErr("TypeError", "first argument must be string or compiled pattern");
  return &vove::re::compile(value.s, kIgnoreCase);
}

ReviewBatch load_reviews(const std::string& path) {
  const std::string text = vove::read_text_utf8(path, false, true, true);
  if (vove::csv_rows(text, ',').empty()) throw FeedbackError(path + " is empty");
  const vove::CsvDict table = vove::csv_dicts(text);
  std::vector<std::string> names;
  for (const std::string& f : table.fieldnames) names.push_back(vove::lower(vove::strip(f)));
  // Only these two columns are required. A missing source, date or rating column just reads as
  // empty cells.
  for (const char* need : {"url", "text"})
    if (std::find(names.begin(), names.end(), std::string_view(need)) == names.end())
      throw FeedbackError(path + " has no '" + need +
                          "' column. Every review needs the link it came from and its exact text: "
                          "source,url,date,rating,text");

  const vove::re::Regex& non_word = vove::re::compile("\\W+");
  ReviewBatch batch;
  std::unordered_set<std::string> seen;
  // Incremented before use, so the first data row is number 2, counting the header as row 1.
  // Dropped and repeated rows use up a number too.
  int64_t row_number = 1;
  for (const vove::CsvRecord& rec : table.rows) {
    std::vector<std::pair<std::string, std::string>> row;
    for (const auto& [key, value] : rec) {
      const std::string name = key ? vove::lower(vove::strip(*key)) : std::string();
      const std::string cell =
          !vove::truthy(value) ? std::string() : vove::strip(rp::need_str(value, "strip"));
      // When two headers normalise to the same name, the later column overwrites the earlier one,
      // as in a dict.
      auto it = std::find_if(row.begin(), row.end(), [&](const auto& p) { return p.first == name; });
      if (it == row.end())
        row.emplace_back(name, cell);
      else
        it->second = cell;
    }
    auto cell = [&](const char* name) {
      for (const auto& [k, v] : row)
        if (k == name) return v;
      return std::string();
    };
    const int64_t number = ++row_number;
    const std::string url = cell("url");
    const std::string body = cell("text");
    // Comes before the duplicate check, so a row without a link does not claim its text: a later
    // copy that has a link is still kept.
    if (url.empty() || body.empty() || !vove::re::match("^https?://", url).matched) {
      ++batch.dropped;
      continue;
    }
    // Case and punctuation do not tell texts apart: "Great app!!" and "great, app" both become
    // "great app". The first such row wins.
    const std::string key = vove::strip(non_word.sub(" ", vove::lower(body)));
    if (!seen.insert(key).second) {
      ++batch.duplicates;
      continue;
    }
    std::string source = cell("source");
    if (source.empty()) source = host(url);
    batch.reviews.push_back(Review{number, source, url, parse_date(cell("date")), parse_rating(cell("rating")), body});
  }
  return batch;
}

std::pair<std::vector<Theme>, std::vector<const vove::re::Regex*>> load_themes(const std::string& path) {
  const Val doc = vove::loads(vove::read_text_utf8(path, false, false, false));
  const vove::Dict& top = master::as_dict(doc);
  std::vector<Theme> themes;
  for (const Val& item : master::iterate(top.at("themes", Val::list()))) {
    if (!item.is_dict()) not_subscriptable(item);
    const Val* id = item.d->get("id");
    // The id is the one field a theme must have. The label falls back to it, the kind to
    // "complaint" and the patterns to an empty list.
    if (!id) throw vove::PyErr("KeyError", "'id'");
    Theme theme;
    theme.id = *id;
    theme.label = item.d->at("label", *id);
    theme.kind = item.d->at("kind", Val("complaint"));
    for (const Val& p : master::iterate(item.d->at("patterns", Val::list()))) theme.patterns.push_back(compile_pat(p));
    themes.push_back(std::move(theme));
  }
  std::vector<const vove::re::Regex*> requests;
  for (const Val& p : master::iterate(top.at("request_patterns", Val::list()))) requests.push_back(compile_pat(p));
  return {std::move(themes), std::move(requests)};
}

}  // namespace vevazizov::rp_reviews
