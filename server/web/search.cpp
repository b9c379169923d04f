// Web search: five sources tried in turn (two keyed APIs, two result pages,
// then Wikipedia); the first that yields a hit answers. A failing source is
// passed over without a message.
#include <cstdint>
#include <vector>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "server/web/web.h"

namespace {

constexpr const char* kTavily = "https://api.tavily.com";
constexpr const char* kBraveApi = "https://api.search.brave.com";
constexpr const char* kBravePage = "https://search.brave.com";
constexpr const char* kDuck = "https://html.duckduckgo.com";
constexpr const char* kWikipedia = "en.wikipedia.org";

bool answered(const FetchResult& r) { return r.error.empty() && r.status == 200; }

std::string after_first_gt(const std::string& s) {
  const size_t p = s.find('>');
  return p == std::string::npos ? s : s.substr(p + 1);
}

std::vector<SearchHit> tavily(const std::string& key, const std::string& query, int count) {
  std::vector<SearchHit> hits;
  Json body{JsonObject{}};
  body["max_results"] = static_cast<long long>(count);
  body["query"] = query;
  body["search_depth"] = std::string("basic");
  const FetchResult r = http_fetch(std::string(kTavily) + "/search",
                                   {"Content-Type: application/json", "Authorization: Bearer " + key},
                                   dump_json(body), 20, 2000000, false);
  if (!answered(r)) return hits;
  try {
    const std::optional<Json> j = try_parse_json(r.body);
    const Json* results = j ? j->get("results") : nullptr;
    if (!results || !results->is_array()) return hits;
    for (const Json& e : results->as_array())
      hits.push_back({get_string(e, "title"), get_string(e, "url"), cut_utf8_copy(get_string(e, "content"), 500)});
  } catch (...) {
  }
  return hits;
}

std::vector<SearchHit> brave_api(const std::string& key, const std::string& query, int count) {
  std::vector<SearchHit> hits;
  const FetchResult r = http_fetch(std::string(kBraveApi) + "/res/v1/web/search?count=" + std::to_string(count) +
                                       "&q=" + url_escape(query),
                                   {"Accept: application/json", "X-Subscription-Token: " + key}, std::nullopt, 15,
                                   2000000, false);
  if (!answered(r)) return hits;
  try {
    const std::optional<Json> j = try_parse_json(r.body);
    const Json* results = j ? json_get(j->get("web"), "results") : nullptr;
    if (!results || !results->is_array()) return hits;
    for (const Json& e : results->as_array())
      hits.push_back({strip_tags_inline(get_string(e, "title")), get_string(e, "url"),
                      cut_utf8_copy(strip_tags_inline(get_string(e, "description")), 500)});
  } catch (...) {
  }
  return hits;
}

std::vector<SearchHit> brave_page(const std::string& query, int count) {
  const FetchResult r = http_fetch(std::string(kBravePage) + "/search?q=" + url_escape(query) + "&source=web",
                                   {"Accept: text/html", "Accept-Language: en"}, std::nullopt, 15, 3000000, true);
  if (!answered(r)) return {};
  return brave_page_hits(r.body, count);
}

std::vector<SearchHit> duckduckgo(const std::string& query, int count) {
  const FetchResult r = http_fetch(std::string(kDuck) + "/html/",
                                   {"Content-Type: application/x-www-form-urlencoded", "Accept-Language: en"},
                                   "q=" + url_escape(query), 15, 2000000, true);
  if (!answered(r)) return {};
  return duckduckgo_hits(r.body, count);
}

std::vector<SearchHit> wikipedia(const std::string& query, int count) {
  std::vector<SearchHit> hits;
  const FetchResult r = http_fetch(std::string("https://") + kWikipedia +
                                       "/w/api.php?action=query&list=search&format=json&srlimit=" +
                                       std::to_string(count) + "&srsearch=" + url_escape(query),
                                   {"Accept: application/json"}, std::nullopt, 12, 1000000, true);
  if (!answered(r)) return hits;
  try {
    const std::optional<Json> j = try_parse_json(r.body);
    const Json* search = j ? json_get(j->get("query"), "search") : nullptr;
    if (!search || !search->is_array()) return hits;
    for (const Json& e : search->as_array()) {
      const std::string t = get_string(e, "title");
      std::string path = url_escape(t);
      // The escaper writes a space as %20; the encyclopedia's addresses use "_".
      for (size_t p = path.find("%20"); p != std::string::npos; p = path.find("%20", p + 1)) path.replace(p, 3, "_");
      hits.push_back({t + " (Wikipedia)", std::string("https://") + kWikipedia + "/wiki/" + path,
                      cut_utf8_copy(strip_tags_inline(get_string(e, "snippet")), 400)});
    }
  } catch (...) {
  }
  return hits;
}

// The first place of one marker at or after a position, for a scan whose
// positions only grow: the place found before still answers every later start
// that has not passed it (and "none" answers every later start), so a marker
// that is far away or missing is looked for once per page, not once per block.
class Finder {
 public:
  Finder(const std::string& text, std::string marker) : text_(text), marker_(std::move(marker)) {}
  size_t at_or_after(size_t start) {
    if (!known_ || start < from_ || (at_ != std::string::npos && start > at_)) {
      from_ = start;
      at_ = text_.find(marker_, start);
      known_ = true;
    }
    return at_;
  }
  size_t size() const { return marker_.size(); }

 private:
  const std::string& text_;
  std::string marker_;
  size_t from_ = 0;
  size_t at_ = std::string::npos;
  bool known_ = false;
};

// Where a cut begins and ends in the page (both 0 for no cut).
struct Span {
  size_t start = 0, end = 0;
  bool operator==(const Span&) const = default;
};

// `between` over one page with the two markers' finders: the same cut, with
// the opening marker taken only within max_gap of `from`.
Span cut_span(const std::string& page, size_t from, Finder& open, Finder& close, size_t max_gap) {
  if (from > page.size()) return {};
  const size_t i = open.at_or_after(from);
  if (i == std::string::npos || i - from > max_gap) return {};
  const size_t start = i + open.size();
  const size_t j = close.at_or_after(start);
  if (j == std::string::npos) return {};
  return {start, j};
}

std::string cut(const std::string& page, size_t from, Finder& open, Finder& close, size_t max_gap) {
  const Span s = cut_span(page, from, open, close, max_gap);
  return page.substr(s.start, s.end - s.start);
}

bool space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether strip_tags_inline of page[x, end) is empty: whether every byte its
// tag walk keeps decodes to white space. Blocks of a result page whose titles
// all run to one far "</div>" ask this for starts that only grow, and a title
// that strips to nothing gives no hit, so the answer must not cost the rest
// of the page each time.
//
// The first walk for an end keeps its kept bytes and where each position of
// the page stands among them. A later walk from an x at or after that first start keeps
// what it keeps itself up to the first tag mark at or after x; from the mark
// on both walks keep the same bytes (the mark sets whether they are in a
// tag), and their decoding meets within 22 kept bytes of it (a reference is
// at most 11 bytes, and every walk that enters one leaves at its ";"). From
// there the later walk decodes as the first did, so it is quiet when the
// first walk's last non-white output lies before that point.
class QuietTitles {
 public:
  explicit QuietTitles(const std::string& page) : page_(page) {}

  bool empty(size_t x, size_t end) {
    std::string stream, out;
    size_t d = 0;  // decoding position in stream
    // One decoding step at d; false when it gives something other than
    // white space.
    auto quiet_step = [&] {
      out.clear();
      d = decode_entity_step(stream, d, out);
      for (char c : out)
        if (!space_byte(c)) return false;
      return true;
    };
    size_t p = x;
    while (p < end && page_[p] != '<' && page_[p] != '>') {
      stream += page_[p++];
      // A step sees the 11 bytes a reference may have.
      while (stream.size() - d >= 11)
        if (!quiet_step()) return false;
    }
    const size_t own = stream.size();
    if (p == end) {
      // No tag mark: the walk kept all of it, and has seen it all.
      while (d < stream.size())
        if (!quiet_step()) return false;
      return true;
    }
    // Then the first walk's bytes from the mark on: enough of them for the
    // decodings to meet, or all when the end is that near. The first walk is
    // made by the first title that gets this far.
    if (end != end_ || x < from_) learn(x, end);
    const size_t k = before_[p - from_];
    stream.append(kept_, k, std::min(kept_.size() - k, size_t{40}));
    const bool whole = k + 40 >= kept_.size();
    while (d < stream.size()) {
      // Decoding has met the first walk's at a position of its kept bytes.
      if (!whole && d >= own + 22) return loud_end_ <= k + (d - own);
      if (!quiet_step()) return false;
    }
    return true;
  }

 private:
  void learn(size_t x, size_t end) {
    from_ = x;
    end_ = end;
    kept_.clear();
    before_.assign(end - x + 1, 0);
    bool in_tag = false;
    for (size_t p = x; p < end; ++p) {
      before_[p - x] = static_cast<uint32_t>(kept_.size());
      const char c = page_[p];
      if (c == '<') {
        in_tag = true;
      } else if (c == '>') {
        in_tag = false;
      } else if (!in_tag) {
        kept_ += c;
      }
    }
    before_[end - x] = static_cast<uint32_t>(kept_.size());
    loud_end_ = 0;
    std::string out;
    for (size_t d = 0; d < kept_.size();) {
      out.clear();
      const size_t next = decode_entity_step(kept_, d, out);
      for (char c : out)
        if (!space_byte(c)) loud_end_ = next;
      d = next;
    }
  }

  const std::string& page_;
  size_t from_ = 0;
  size_t end_ = std::string::npos;
  std::string kept_;
  std::vector<uint32_t> before_;  // for each position from from_ to end_: kept bytes before it
  size_t loud_end_ = 0;         // in kept_: just past the last reference or byte that decodes to non-white
};

}  // namespace

std::vector<SearchHit> brave_page_hits(const std::string& page, int count) {
  std::vector<SearchHit> hits;
  // One finder per marker and field: each field's positions grow from block
  // to block, which is what lets a finder answer again without a search.
  Finder block(page, "data-type=\"web\""), href(page, "href=\""), quote(page, "\""), title_at(page, "class=\"title"),
      title_end(page, "</div>"), description(page, "class=\"snippet-description"), description_end(page, "</div>"),
      generic(page, "class=\"generic-snippet"), generic_end(page, "</div>"), content(page, "class=\"content"),
      content_end(page, "</div>"), title_gt(page, ">");
  QuietTitles quiet(page);
  // Blocks close together share their first link: its decoded form is kept
  // for the next block, and a block whose link is already listed gives no
  // hit whatever its title, so its title and snippet are not read at all.
  Span url_span;
  std::string url_decoded;
  bool url_known = false;
  size_t pos = 0;
  while (static_cast<int>(hits.size()) < count) {
    const size_t i = block.at_or_after(pos);
    if (i == std::string::npos) break;
    pos = i + 15;
    const Span us = cut_span(page, i, href, quote, 3000);
    if (us.end - us.start < 4 || page.compare(us.start, 4, "http") != 0) continue;
    if (!url_known || !(us == url_span)) {
      url_decoded = decode_entities(page.substr(us.start, us.end - us.start));
      url_span = us;
      url_known = true;
    }
    bool seen = false;
    for (const SearchHit& h : hits) seen = seen || h.url == url_decoded;
    if (seen) continue;
    // The title's text: after the first ">" of the cut, when it has one. A
    // title that strips to nothing gives no hit, which is found out without
    // copying it; the snippet is read only for a hit.
    const Span ts = cut_span(page, i, title_at, title_end, 6000);
    if (ts.end <= ts.start) continue;
    const size_t gt = title_gt.at_or_after(ts.start);
    const size_t x = gt != std::string::npos && gt < ts.end ? gt + 1 : ts.start;
    if (x >= ts.end || quiet.empty(x, ts.end)) continue;
    const std::string title = cut_utf8_copy(strip_tags_inline(page.substr(x, ts.end - x)), 200);
    if (title.empty()) continue;
    std::string snippet = cut(page, i, description, description_end, 9000);
    if (snippet.empty()) snippet = cut(page, i, generic, generic_end, 9000);
    if (snippet.empty()) snippet = cut(page, i, content, content_end, 9000);
    snippet = cut_utf8_copy(strip_tags_inline(after_first_gt(snippet)), 400);
    hits.push_back({title, url_decoded, snippet});
  }
  return hits;
}

std::vector<SearchHit> duckduckgo_hits(const std::string& page, int count) {
  std::vector<SearchHit> hits;
  Finder block(page, "class=\"result__a\""), href(page, "href=\""), quote(page, "\""), gt(page, ">"),
      title_end(page, "</a>"), snippet_at(page, "class=\"result__snippet\""), snippet_end(page, "</a>");
  size_t pos = 0;
  while (static_cast<int>(hits.size()) < count) {
    const size_t i = block.at_or_after(pos);
    if (i == std::string::npos) break;
    pos = i + 17;
    std::string url = cut(page, i, href, quote, 400);
    const size_t u = url.find("uddg=");
    if (u != std::string::npos) {
      const size_t amp = url.find('&', u + 5);
      url = url_unescape(url.substr(u + 5, amp == std::string::npos ? std::string::npos : amp - u - 5));
    }
    if (url.starts_with("//")) url = "https:" + url;
    if (!url.starts_with("http")) continue;
    // Title and snippet are cut only for a block that gives a hit: a page of
    // blocks without a web address never copies their far-reaching text.
    const std::string title = cut(page, i, gt, title_end, 600);
    const std::string snippet = after_first_gt(cut(page, i, snippet_at, snippet_end, 4000));
    hits.push_back({cut_utf8_copy(strip_tags_inline(title), 200), url, cut_utf8_copy(strip_tags_inline(snippet), 400)});
  }
  return hits;
}

std::pair<std::string, std::vector<SearchHit>> web_search(const std::string& query, int count) {
  const std::string tavily_key = secret_value("TAVILY_API_KEY");
  if (!tavily_key.empty()) {
    auto hits = tavily(tavily_key, query, count);
    if (!hits.empty()) return {"Tavily", std::move(hits)};
  }
  const std::string brave_key = secret_value("BRAVE_API_KEY");
  if (!brave_key.empty()) {
    auto hits = brave_api(brave_key, query, count);
    if (!hits.empty()) return {"Brave Search API", std::move(hits)};
  }
  if (auto hits = brave_page(query, count); !hits.empty()) return {"Brave Search", std::move(hits)};
  if (auto hits = duckduckgo(query, count); !hits.empty()) return {"DuckDuckGo", std::move(hits)};
  return {"Wikipedia", wikipedia(query, count)};
}
