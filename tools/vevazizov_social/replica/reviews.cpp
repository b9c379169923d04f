// replica-entrepreneur/reviews: ranks what users of an existing app complain
// about and ask for. Reviews are weighed by rating and age, matched to themes,
// quoted from their lowest-rated matches, and reported as Markdown or JSON.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_social/replica.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace vevazizov::rp_reviews {

using vove::Val;

namespace {

// Turns the loaded reviews into one nested record and prints it. main loads the themes first and
// the CSV second, and analyse gives each review a weight, adds it to the themes it matches and
// builds the dicts that either go out as JSON or pass through render. The key names in that record
// are the contract between analyse and render, so a renamed key must change in both. During
// analyse, matches only point at the caller's reviews, so that vector has to stay alive and
// unchanged until the record is built.
constexpr const char* SENTENCE = "(?<=[.!?])\\s+|\\n+";
constexpr int64_t kQuoteWidth = 220;

// Rounds by way of decimal text: the number is printed with n decimals and read back, so the value
// in the record is the double nearest to that decimal. Infinities and NaN go through unchanged.
double round_to(double x, int n) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, n).c_str(), nullptr);
}

// Counts characters by skipping UTF-8 continuation bytes (binary 10xxxxxx): a two-byte letter such
// as é counts once. Widths here are in code points, to agree with cpslice.
int64_t cp_len(const std::string& text) {
  int64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Booleans count as numbers, as they do in Python, so id_lt compares them with other numbers
// instead of throwing.
bool is_number(const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

// A missing rating becomes none rather than 0, which lets stars show "-" and keeps "no rating"
// apart from a low one.
Val rating_val(const Review& r) { return r.rating ? Val(*r.rating) : Val(); }

// One match of a theme. The review pointer leads into the vector given to analyse and is valid
// only as long as that vector; the quote is an owned copy.
struct Item {
  const Review* review;
  std::string quote;
};

// The running tally of one theme id. The key is what lookups compare and stays as first inserted,
// while the other fields are overwritten when the same id turns up again.
struct Res {
  Val key, id, label, kind;
  std::vector<Item> matches;
  double score = 0.0;
};

Val quote_dict(const std::string& quote, const Review& r) {
  return rp::sdict({{"quote", Val(quote)}, {"url", Val(r.url)}, {"source", Val(r.source)}, {"rating", rating_val(r)}});
}

// The set has already removed repeats and put the names in byte order, so the list comes out the
// same on each run.
Val sorted_sources(const std::set<std::string>& names) {
  Val out = Val::list();
  for (const std::string& n : names) out.l->push_back(Val(n));
  return out;
}

}  // namespace

// Picks a quote in three steps: the first sentence the pattern matches, whole if it fits; else a
// window around the match; else the start of the whole text. The width is in code points and does
// not include the added dots.
std::string snippet(const std::string& text, const vove::re::Regex& pattern, int64_t width) {
  // The split is after ".", "!" or "?" followed by whitespace, or at line breaks. The lookbehind
  // keeps the punctuation with its sentence.
  for (const std::string& sentence : vove::re::compile(SENTENCE).split(text)) {
    if (!pattern.search(vove::to_u32(sentence), 0, false).matched) continue;
    const std::string s = vove::strip(sentence);
    if (cp_len(s) <= width) return s;
    const vove::re::Match again = pattern.search(vove::to_u32(s), 0, false);
    // A pattern that needed the whitespace just stripped no longer matches.
    if (!again.matched) throw vove::PyErr("AttributeError", "'NoneType' object has no attribute 'start'");
    // Starts the window half a width before the match. With width 220 and a match at 300, a is 190
    // and the window is 190 to 410 with dots on both sides; with a match at 50, a is -60, so the
    // window starts at 0 and gets dots only at the end.
    const int64_t a = again.start() - width / 2;
    const int64_t lo = a > 0 ? a : 0;
    const std::string window = vove::strip(vove::cpslice(s, lo, lo + width));
    return a > 0 ? "..." + window + "..." : window + "...";
  }
  // Reached when no single sentence matches, for example when the pattern spans a sentence break
  // that the split removed.
  const std::string t = vove::strip(text);
  if (cp_len(t) <= width) return t;
  return vove::rstrip(vove::cpslice(t, 0, width)) + "...";
}

// Follows Python's "<": numbers compare with numbers, strings with strings, and a mix throws.
// analyse asks only when two themes tie on score and count, so ids of mixed types can pass without
// an error until such a tie comes up.
bool id_lt(const Val& a, const Val& b) {
  if (is_number(a) && is_number(b)) return a.num() < b.num();
  if (a.is_str() && b.is_str()) return a.s < b.s;  // char_traits<char> compares as unsigned bytes
  throw vove::PyErr("TypeError", std::string("'<' not supported between instances of '") + vove::type_name(a) +
                                     "' and '" + vove::type_name(b) + "'");
}

// Works in passes: set up one tally per theme id, run each review through themes and requests,
// then turn the tallies into sorted dicts. Reviews are not copied, only pointed at.
Val analyse(const std::vector<Review>& reviews, const std::vector<Theme>& themes,
            const std::vector<const vove::re::Regex*>& requests, const Date& today, int64_t months) {
  std::vector<Res> results;
  // The pointer leads into results, so a later push_back may invalidate it. That is why the
  // tallies are all created before the review loop, which adds none.
  auto find = [&](const Val& id) -> Res* {
    for (Res& r : results)
      if (master::key_eq(r.key, id)) return &r;
    return nullptr;
  };
  for (const Theme& t : themes) {
    master::need_hashable(t.id);
    // A repeated id behaves like assigning to an existing dict key: the entry keeps its place but
    // takes the newer label and kind. The patterns of both themes then feed that one entry.
    if (Res* r = find(t.id)) {
      r->id = t.id;
      r->label = t.label;
      r->kind = t.kind;
      r->matches.clear();
      r->score = 0.0;
    } else {
      results.push_back(Res{t.id, t.id, t.label, t.kind, {}, 0.0});
    }
  }

  const long long today_n = vove::days_from_civil(today.year, today.month, today.day);
  // Months become days at 30.4 each. The default of 18 gives 547.2, so a review 547 days old keeps
  // its weight and one of 548 days is halved.
  const double limit = double(months) * 30.4;
  Val request_list = Val::list();
  std::vector<const Review*> unthemed;
  for (const Review& review : reviews) {
    // Lower ratings weigh more: 1 star gives 1.0, 3 stars 0.6 and 5 stars 0.2. A review without a
    // rating gets 0.6, the same as 3 stars.
    double weight = review.rating ? (6 - *review.rating) / 5 : 0.6;
    // A review without a date is never halved, and neither is one dated after today, whose age is
    // negative.
    if (review.date) {
      const long long age = today_n - vove::days_from_civil(review.date->year, review.date->month, review.date->day);
      if (double(age) > limit) weight *= 0.5;
    }
    const std::vector<uint32_t> cps = vove::to_u32(review.text);
    bool themed = false;
    for (const Theme& t : themes) {
      // The first pattern that matches ends the search within this theme, so several matching
      // patterns still add the weight once. The outer loop goes on, so one review can count for
      // several themes.
      for (const vove::re::Regex* p : t.patterns) {
        if (!p->search(cps, 0, false).matched) continue;
        Res* r = find(t.id);
        r->score += weight;
        r->matches.push_back(Item{&review, snippet(review.text, *p, kQuoteWidth)});
        themed = true;
        break;
      }
    }
    // Requests are checked whether or not a theme matched, and a review gives at most one quote,
    // cut around the first request pattern that hits.
    for (const vove::re::Regex* p : requests) {
      if (!p->search(cps, 0, false).matched) continue;
      request_list.l->push_back(quote_dict(snippet(review.text, *p, kQuoteWidth), review));
      break;
    }
    // Takes only reviews with a rating of 2.0 or less; one with no rating never lands here, which
    // is what allows the rating to be dereferenced further down.
    if (!themed && review.rating && *review.rating <= 2.0) unthemed.push_back(&review);
  }

  const double total = reviews.empty() ? 1.0 : double(reviews.size());
  std::vector<Val> dicts;
  for (Res& r : results) {
    // Themes that matched nothing leave no entry in the record, so count is at least 1 below.
    if (r.matches.empty()) continue;
    double rating_sum = 0.0;
    int64_t rated = 0;
    std::set<std::string> sources;
    for (const Item& m : r.matches) {
      if (m.review->rating) {
        rating_sum += *m.review->rating;
        ++rated;
      }
      sources.insert(m.review->source);
    }
    // Sorts a copy with the lowest rating first, an unrated review standing as 3.0. Equal ratings
    // put the shorter quote first, and the stable sort keeps input order after that.
    std::vector<Item> ordered = r.matches;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Item& a, const Item& b) {
      const double ra = a.review->rating.value_or(3.0), rb = b.review->rating.value_or(3.0);
      if (ra != rb) return ra < rb;
      return cp_len(a.quote) < cp_len(b.quote);
    });
    Val quotes = Val::list();
    for (size_t i = 0; i < ordered.size() && i < 3; ++i) quotes.l->push_back(quote_dict(ordered[i].quote, *ordered[i].review));
    const auto count = int64_t(r.matches.size());
    // Share is matches per hundred reviews: 3 matches in 40 reviews give 7.5. Shares can add up to
    // more than 100, as a review may match several themes. A theme is thin with fewer than 3
    // matches or only one source, so five matches from a single source are still thin.
    dicts.push_back(rp::sdict({{"id", r.id},
                               {"label", r.label},
                               {"kind", r.kind},
                               {"score", Val(round_to(r.score, 2))},
                               {"count", Val(count)},
                               {"share_pct", Val(round_to(double(count) * 100.0 / total, 1))},
                               {"avg_rating", rated ? Val(round_to(rating_sum / double(rated), 2)) : Val()},
                               {"sources", sorted_sources(sources)},
                               {"thin", Val(count < 3 || sources.size() < 2)},
                               {"quotes", quotes}}));
  }
  // Compares the rounded scores: 2.404 and 2.401 are both stored as 2.4, so they tie and the count
  // decides. The fields f and i are read directly, so score must stay a float and count an integer
  // in the dicts above.
  std::stable_sort(dicts.begin(), dicts.end(), [](const Val& a, const Val& b) {
    const double sa = vove::get(a, "score").f, sb = vove::get(b, "score").f;
    if (sa != sb) return sa > sb;
    const int64_t ca = vove::get(a, "count").i, cb = vove::get(b, "count").i;
    if (ca != cb) return ca > cb;
    return id_lt(vove::get(a, "id"), vove::get(b, "id"));
  });

  std::set<std::string> all_sources;
  int64_t rated = 0;
  for (const Review& r : reviews) {
    all_sources.insert(r.source);
    rated += r.rating.has_value();
  }
  // Holds the opening of each text, cut at the quote width with no dots added, since there is no
  // matching pattern to centre a quote on.
  Val negative = Val::list();
  for (const Review* r : unthemed)
    negative.l->push_back(rp::sdict({{"url", Val(r->url)},
                                     {"source", Val(r->source)},
                                     {"rating", Val(*r->rating)},
                                     {"text", Val(vove::cpslice(r->text, 0, kQuoteWidth))}}));
  return rp::sdict({{"reviews", Val(int64_t(reviews.size()))},
                    {"sources", sorted_sources(all_sources)},
                    {"rated", Val(rated)},
                    {"themes", Val::list(std::move(dicts))},
                    {"requests", request_list},
                    {"unthemed_negative", negative}});
}

// The general number format drops trailing zeros, so 4.0 shows as "4*" and 4.5 as "4.5*".
std::string stars(const Val& rating) {
  if (rating.is_none()) return "-";
  return vove::fmt_g(rating.num(), 6, false) + "*";
}

// Builds the report as a list of lines and joins them at the end. It relies on the order analyse
// left and sorts nothing itself.
std::string render(const Val& analysis, int64_t dropped, int64_t duplicates) {
  // A key that is absent or holds no list reads as an empty list, so the loops below need no
  // checks of their own.
  auto list = [](const Val& v, const char* key) {
    const Val x = vove::get(v, key);
    return x.is_list() ? *x.l : std::vector<Val>();
  };
  auto quote_line = [](const Val& q) {
    return "- \"" + vove::S(q, "quote") + "\" (" + vove::S(q, "source") + ", " + stars(vove::get(q, "rating")) + ") " +
           vove::S(q, "url");
  };
  std::vector<std::string> lines = {"# What users of the original hate and want", ""};
  std::vector<std::string> names;
  const std::vector<Val> sources = list(analysis, "sources");
  for (const Val& s : sources) names.push_back(s.s);
  std::string joined = vove::join(names, ", ");
  if (joined.empty()) joined = "none";
  const int64_t count = vove::get(analysis, "reviews").i;
  lines.push_back(std::to_string(count) + " reviews from " + std::to_string(sources.size()) + " sources (" + joined +
                  "). " + std::to_string(vove::get(analysis, "rated").i) + " had star ratings.");
  if (dropped != 0)
    lines.push_back(std::to_string(dropped) + " rows dropped: no link or no text. Nothing is counted without its source.");
  if (duplicates != 0) lines.push_back(std::to_string(duplicates) + " duplicate reviews removed.");
  if (count < 30) {
    lines.emplace_back();
    lines.push_back(
        "Small sample. Under 30 reviews supports a direction, not a ranking. Collect more before you bet the "
        "roadmap on it.");
  }
  const std::vector<Val> themes = list(analysis, "themes");
  // Goes over the themes once per kind, keeping their ranked order. A theme of some other kind is
  // in the JSON record but in neither table.
  for (const auto& [kind, title] : {std::pair{"complaint", "What they hate"}, std::pair{"request", "What they ask for"}}) {
    lines.emplace_back();
    lines.push_back(std::string("## ") + title);
    lines.emplace_back();
    std::vector<Val> section;
    for (const Val& t : themes) {
      const Val k = vove::get(t, "kind");
      if (k.is_str() && k.s == kind) section.push_back(t);
    }
    if (section.empty()) {
      lines.push_back("Nothing matched. Read the reviews by hand.");
      continue;
    }
    lines.push_back("| rank | theme | score | reviews | share | avg stars | sources |");
    lines.push_back("| --- | --- | --- | --- | --- | --- | --- |");
    // The rank starts again at 1 in each section, so it gives the place among complaints or among
    // requests, not among all themes.
    int64_t rank = 0;
    for (const Val& t : section) {
      const Val avg = vove::get(t, "avg_rating");
      // The label goes through pystr because the themes file may give it, or the id it defaults
      // to, as something other than a string.
      lines.push_back("| " + std::to_string(++rank) + " | " + vove::pystr(vove::get(t, "label")) +
                      (vove::truthy(vove::get(t, "thin")) ? " (thin)" : "") + " | " +
                      vove::fmt_f(vove::get(t, "score").num(), 1) + " | " + std::to_string(vove::get(t, "count").i) +
                      " | " + vove::fmt_f(vove::get(t, "share_pct").num(), 0) + "% | " +
                      (avg.is_none() ? std::string("-") : vove::fmt_f(avg.num(), 1)) + " | " +
                      std::to_string(list(t, "sources").size()) + " |");
    }
    // The table lists the whole section, while quotes are shown for the first six themes.
    for (size_t i = 0; i < section.size() && i < 6; ++i) {
      lines.emplace_back();
      lines.push_back("**" + vove::pystr(vove::get(section[i], "label")) + "**");
      for (const Val& q : list(section[i], "quotes")) lines.push_back(quote_line(q));
    }
  }
  const std::vector<Val> requests = list(analysis, "requests");
  if (!requests.empty()) {
    lines.emplace_back();
    lines.push_back("## Asked for in their own words");
    lines.emplace_back();
    // Shows the first 25 in input order; they are not ranked. The JSON record holds the full list.
    for (size_t i = 0; i < requests.size() && i < 25; ++i) lines.push_back(quote_line(requests[i]));
  }
  const std::vector<Val> negative = list(analysis, "unthemed_negative");
  if (!negative.empty()) {
    lines.emplace_back();
    lines.push_back("## Read these by hand");
    lines.emplace_back();
    lines.push_back(
        "Low ratings that matched no theme. Either noise, or a theme themes.json does not have yet. Often the most "
        "useful part.");
    lines.emplace_back();
    // Capped at 15 in input order, again with the full list left to the JSON output.
    for (size_t i = 0; i < negative.size() && i < 15; ++i) {
      const Val& n = negative[i];
      lines.push_back("- (" + vove::S(n, "source") + ", " + stars(vove::get(n, "rating")) + ") " + vove::S(n, "url") +
                      ": \"" + vove::S(n, "text") + "\"");
    }
  }
  return vove::join(lines, "\n") + "\n";
}

// Returns 2 with a message on stderr when the input cannot be used, and 0 once a report or record
// is written.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "reviews";
  parser.description = "Feedback ranker for replica-entrepreneur. Standard library only.";
  parser.pos("reviews").help = "CSV with source,url,date,rating,text";
  parser.opt({"--themes"}).def(Val(vevazizov::skill_file("themes.json")));
  vove::Arg& months = parser.opt({"--months"}).def(18);
  months.type = "int";
  months.help = "reviews older than this count half (default 18)";
  parser.opt({"--today"}).help = "YYYY-MM-DD, for reproducible runs";
  parser.opt({"--out"}).help = "write the markdown report here";
  parser.opt({"--json"}).store_true();
  const Val args = vove::parse_args(parser, argv);

  std::vector<Theme> themes;
  std::vector<const vove::re::Regex*> requests;
  ReviewBatch batch;
  try {
    std::tie(themes, requests) = load_themes(vove::S(args, "themes"));
    batch = load_reviews(vove::S(args, "reviews"));
  } catch (const vove::PyErr& e) {
    // Only errors that the input files can be expected to cause become a message and code 2. Other
    // types are thrown on to the caller.
    if (e.type != "FeedbackError" && e.type != "KeyError" && e.type != "re.error" && !rp::os_or_value(e)) throw;
    vove::eprint(std::string("reviews: ") + e.what());
    return 2;
  }
  if (batch.reviews.empty()) {
    vove::eprint("reviews: no usable rows. Every row needs a url (http...) and the review text.");
    return 2;
  }
  std::optional<Date> today;
  // Without --today, or when its text does not parse, the optional stays empty and the next line
  // fills it with the current date.
  if (!vove::S(args, "today").empty()) today = parse_date(vove::S(args, "today"));
  if (!today) today = parse_date(vove::today_iso());
  Val record = analyse(batch.reviews, themes, requests, *today, vove::get(args, "months").i);
  // Added after the analysis because analyse sees only the rows that were kept. render gets the
  // two numbers as arguments instead.
  record.d->set("dropped", Val(batch.dropped));
  record.d->set("duplicates", Val(batch.duplicates));
  if (vove::B(args, "json")) {
    rp::print_json(record);
    return 0;
  }
  const std::string report = render(record, batch.dropped, batch.duplicates);
  const std::string out = vove::S(args, "out");
  if (out.empty()) {
    // Reviews are other people's words: printed with their control bytes escaped.
    vove::out(vove::control_escape_text(report.substr(0, report.size() - 1)));
    // Puts back the final newline that substr cut off the report, outside the escaping.
    vove::out("\n");
  } else {
    // The file receives the report unescaped; escaping is applied to what is printed.
    vove::write_text(out, report);
    vove::out(vove::control_escape_text("wrote " + out + "\n"));
  }
  return 0;
}

}  // namespace vevazizov::rp_reviews
