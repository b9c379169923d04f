// The company's own blog and news feeds: RSS items and Atom entries at any
// depth, their titles cleaned, their dates read as UTC calendar days, and the
// recent posts of each feed newest first. A feed that cannot be fetched or
// read, a malformed date included, costs that feed a note; the others go on.
#include <algorithm>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "runtime/xml.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace vevazizov::roduvi_research {

using vove::Val;

namespace {

// Turns feed bodies into dated posts and picks the recent ones. fetch_feeds downloads each body
// and hands it to parse_feed, which walks the XML tree and builds a post per entry or item, with
// feed_day reading the date and safe_link and clean_title tidying the text. Errors travel up as
// exceptions: parse_feed lets date errors through, and fetch_feeds asks source_error whether one
// costs a single feed or ends the run. Selection then runs in a fixed order of window, sort, cap
// and merge.
bool white(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A link goes into a Markdown file that an assistant reads later: white space
// inside it could start new lines there, so each run of it becomes "%20".
std::string safe_link(const std::string& link) {
  std::string out;
  bool in_space = false;
  for (std::uint32_t c : vove::ucase_detail::u32(link)) {
    if (white(c)) {
      if (!in_space) out += "%20";
      in_space = true;
    } else {
      vove::append_utf8(out, c);
      in_space = false;
    }
  }
  return out;
}

// Looks at direct children only and compares names without their namespace. The first match wins,
// and the pointer belongs to the tree, so it must not outlive it.
const vove::xml::Node* child(const vove::xml::Node& n, const char* name) {
  for (const auto& c : n.children)
    if (c && vove::xml::local(c->tag) == name) return c.get();
  return nullptr;
}

std::string child_text(const vove::xml::Node& n, const char* name) {
  const vove::xml::Node* c = child(n, name);
  return c ? c->text : std::string();
}

bool ascii_in(std::uint32_t c, char lo, char hi) { return c >= static_cast<std::uint32_t>(lo) && c <= static_cast<std::uint32_t>(hi); }

}  // namespace

// Lists the errors that bad source data may raise. fetch_feeds rethrows every other PyErr, so
// adding a type here turns a stop into a note.
bool source_error(const vove::PyErr& e) {
  return e.type == "ValueError" || e.type == "IndexError" || e.type == "KeyError" || e.type == "TypeError" ||
         dynamic_cast<const vove::JSONDecodeError*>(&e) != nullptr;
}

std::string clean_title(const std::string& text) {
  std::string out;
  bool in_space = false;
  for (std::uint32_t c : vove::ucase_detail::u32(text)) {
    if (white(c)) {
      if (!in_space) out += ' ';
      in_space = true;
      continue;
    }
    in_space = false;
    if (c == 0x2014) {
      out += ',';
    } else {
      vove::append_utf8(out, c);
    }
  }
  // Runs of white space are single spaces by now, so this only has to drop one at either end.
  return vove::strip(out);
}

// Tries three readings in turn: parsedate_us, then a "YYYY-MM-DDTHH:MM:SS" stamp moved to UTC,
// then parse_day on the leading date. Empty text means no day, while a stamp with out-of-range
// fields throws.
Day feed_day(const std::string& raw) {
  const std::string text = vove::strip(raw);
  if (text.empty()) return std::nullopt;
  if (const std::optional<long long> us = vove::parsedate_us(text)) {
    // Division truncates toward zero, so a negative remainder needs one day less: -1 microsecond
    // gives q = 0 and must land on day -1.
    const long long q = *us / 86400000000LL;
    return (*us % 86400000000LL < 0) ? q - 1 : q;
  }
  const std::vector<std::uint32_t> c = vove::ucase_detail::u32(text);
  const size_t n = c.size();
  const std::int64_t year = digits_at(c, 0, 4), month = digits_at(c, 5, 2), day = digits_at(c, 8, 2),
                     hour = digits_at(c, 11, 2), minute = digits_at(c, 14, 2);
  // The length test comes first because the direct indexing after it relies on at least 19
  // characters. digits_at checks its own bounds.
  const bool stamp = n >= 19 && year >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0 &&
                     py_digit(c[17]) >= 0 && py_digit(c[18]) >= 0 && c[4] == '-' && c[7] == '-' && c[10] == 'T' &&
                     c[13] == ':' && c[16] == ':';
  if (!stamp) return parse_day(Val(text));
  size_t p = 19;
  // Steps over a fraction of any length so that p lands on the zone. A dot without a digit after
  // it leaves p at 19.
  if (n >= 21 && c[19] == '.' && py_digit(c[20]) >= 0) {
    p = 20;
    while (p < n && py_digit(c[p]) >= 0) ++p;
  }
  // Minutes to add to reach UTC, hence the reversed sign: "+02:00" gives -120. A missing zone or
  // "Z" leaves 0. Once mm has been read, c[p + 3] is within bounds.
  std::int64_t offset = 0;
  if (p < n && (c[p] == '+' || c[p] == '-')) {
    const std::int64_t hh = digits_at(c, p + 1, 2), mm = digits_at(c, p + 4, 2);
    if (hh >= 0 && mm >= 0 && c[p + 3] == ':') offset = (c[p] == '+' ? -1 : 1) * (hh * 60 + mm);
  }
  auto dig = [&c](size_t i) { return py_digit(c[i]) >= 0; };
  // digits_at proves only that the fields are numbers; this checks their ranges. Days are checked
  // up to 31 whatever the month, so 30 February still reaches py_date.
  const bool ok = ((c[5] == '0' && ascii_in(c[6], '1', '9')) || (c[5] == '1' && ascii_in(c[6], '0', '2'))) &&
                  ((c[8] == '0' && ascii_in(c[9], '1', '9')) || ((c[8] == '1' || c[8] == '2') && dig(9)) ||
                   (c[8] == '3' && ascii_in(c[9], '0', '1'))) &&
                  (((c[11] == '0' || c[11] == '1') && dig(12)) || (c[11] == '2' && ascii_in(c[12], '0', '3'))) &&
                  ascii_in(c[14], '0', '5') && dig(15) && ascii_in(c[17], '0', '5') && dig(18);
  if (!ok) {
    std::vector<std::uint32_t> shown(c.begin(), c.begin() + 19);
    shown[10] = ' ';
    throw vove::PyErr("ValueError", "time data " + vove::str_repr(vove::from_u32(shown)) +
                                        " does not match format '%Y-%m-%d %H:%M:%S'");
  }
  const std::int64_t minutes = hour * 60 + minute + offset;
  // Rounds down to whole days in both directions. 00:30 at +02:00 is -90 minutes, and -((90 +
  // 1439) / 1440) gives -1, the day before; 23:30 at -05:00 is 1710 minutes and gives 1, the day
  // after.
  const std::int64_t shift = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  return vove::py_date(year, month, day) + shift;
}

std::vector<Post> parse_feed(const std::string& body, const std::string& name) {
  std::shared_ptr<vove::xml::Node> root;
  try {
    root = vove::xml::fromstring(body);
  } catch (const vove::xml::ParseError& e) {
    throw BriefError("feed " + name + " is not valid XML: " + e.what());
  }
  std::vector<Post> posts;
  root->iter([&posts](const vove::xml::Node& n) {
    const std::string kind = vove::xml::local(n.tag);
    if (kind == "entry") {
      Post p;
      p.title = vove::strip(child_text(n, "title"));
      // Takes the first link whose rel is "alternate" or absent. Without one the post keeps an
      // empty link.
      for (const auto& c : n.children)
        if (c && vove::xml::local(c->tag) == "link" && c->get("rel", "alternate") == "alternate") {
          p.link = safe_link(c->get("href", ""));
          break;
        }
      const vove::xml::Node* when = child(n, "published");
      // Falls back only when the published element is absent; an empty one still counts and gives
      // no day.
      if (when == nullptr) when = child(n, "updated");
      p.day = feed_day(when ? when->text : std::string());
      posts.push_back(std::move(p));
    } else if (kind == "item") {
      Post p;
      p.title = vove::strip(child_text(n, "title"));
      std::string link = vove::strip(child_text(n, "link"));
      if (link.empty()) link = vove::strip(child_text(n, "guid"));
      p.link = safe_link(link);
      std::string when = vove::strip(child_text(n, "pubDate"));
      // Unlike the Atom branch, an empty pubDate also falls back here.
      if (when.empty()) when = vove::strip(child_text(n, "date"));
      p.day = feed_day(when);
      posts.push_back(std::move(p));
    }
  });
  for (Post& p : posts) p.title = clean_title(p.title);
  return posts;
}

std::vector<Post> fetch_feeds(Fetcher& fetcher, const std::vector<Val>& feeds, Day today, std::int64_t days,
                              std::vector<std::string>& notes, std::size_t per_feed) {
  std::vector<Post> out;
  auto newest_first = [](const Post& a, const Post& b) {
    // Posts without a day compare as the earliest date and so sort last.
    static const std::int64_t first_day = vove::py_date(1, 1, 1);
    return a.day.value_or(first_day) > b.day.value_or(first_day);
  };
  for (const Val& feed : feeds) {
    // Read outside the try, so a feed setting without a url or id ends the whole call instead of
    // leaving a note.
    const std::string url = vove::pystr(item(feed, "url"));
    const std::string id = vove::pystr(item(feed, "id"));
    std::vector<Post> parsed;
    try {
      const std::string body = fetcher.get(url, "feed-" + id + ".xml", false);
      parsed = parse_feed(body, vove::pystr(item(feed, "name")));
    } catch (const BriefError& e) {
      notes.push_back(vove::pystr(item(feed, "name")) + ": " + e.what());
      continue;
    } catch (const vove::PyErr& e) {
      if (!source_error(e)) throw;
      notes.push_back(vove::pystr(item(feed, "name")) + ": " + e.what());
      continue;
    }
    std::vector<Post> kept;
    bool any_day = false;
    for (const Post& p : parsed) {
      if (!p.day) continue;
      // Set before the window test, so a feed whose dated posts are all too old yields nothing
      // rather than the undated fallback below.
      any_day = true;
      if (!today) none_minus();
      const std::int64_t age = *today - *p.day;
      // Both ends count: with days = 7, ages 0 to 7 stay. Posts dated after today are dropped.
      if (age >= 0 && age <= days) kept.push_back(p);
    }
    std::stable_sort(kept.begin(), kept.end(), newest_first);
    // With no dates at all there is nothing to filter on, so the first three posts stand in, in
    // the feed's own order.
    if (!any_day) kept.assign(parsed.begin(), parsed.begin() + std::min<size_t>(3, parsed.size()));
    // Must follow the sort, or the cap could cut the newest posts.
    if (kept.size() > per_feed) kept.resize(per_feed);
    const Val name = item(feed, "name");
    for (Post& p : kept) {
      p.feed = name;
      out.push_back(std::move(p));
    }
  }
  // Merges the feeds; being stable, it keeps posts of the same day in the order of the feeds list.
  std::stable_sort(out.begin(), out.end(), newest_first);
  return out;
}

}  // namespace vevazizov::roduvi_research
