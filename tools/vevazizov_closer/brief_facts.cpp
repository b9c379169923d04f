// What a salesperson can use from a prospect's pages: title, description,
// headings, phones, addresses, the founding year, the published rating,
// social profiles and the customer-facing tools the HTML shows. Fixed
// patterns, no network.
#include <algorithm>
#include <map>

#include "runtime/floatfmt.h"
#include "runtime/html.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/brief.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer_brief {

using vove::Val;
namespace re = vove::re;

const char* const PHONE_RE = "(?:\\+1[\\s.-]?)?\\(?\\b\\d{3}\\)?[\\s.-]\\d{3}[\\s.-]\\d{4}\\b";
const char* const EMAIL_RE = "\\b[\\w.+-]+@[\\w-]+\\.[\\w.-]+\\b";
const char* const SINCE_RE =
    "\\b(?:since|established|est\\.?|founded in|serving [^.]{0,40} since)\\s*(19\\d\\d|20\\d\\d)\\b";
const char* const RATING_RE = "\"ratingValue\"\\s*:\\s*\"?([\\d.]+)\"?.{0,120}?\"reviewCount\"\\s*:\\s*\"?(\\d+)";
const char* const SOCIAL_RE =
    "https?://(?:www\\.)?(?:facebook\\.com|instagram\\.com|linkedin\\.com|tiktok\\.com|youtube\\.com|x\\.com|"
    "twitter\\.com|yelp\\.com)/[^\"'\\s<>]+";

namespace {

const char* const TITLE_HEAD = "<title[^>]*>";
const char* const DESCRIPTION = "<meta[^>]+name=[\"']description[\"'][^>]+content=[\"']([^\"']*)[\"']";
const char* const HEADING_HEAD = "<h([12])[^>]*>";
constexpr std::size_t MAX_HEADINGS = 12;

std::string close_title(const std::vector<std::string>&) { return "</title>"; }
std::string close_heading(const std::vector<std::string>& head) { return "</h" + head[1] + ">"; }

bool same(const Val& a, const Val& b) {
  if (a.kind != b.kind) return false;
  if (a.is_str()) return a.s == b.s;
  return vove::repr(a) == vove::repr(b);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The rating a page publishes, or None when its numbers cannot be read: one
// malformed block of structured data on a prospect's page is no reason to
// lose the whole brief, and a later page may still carry a good one.
Val rating_of(const std::string& html, const std::string& url) {
  const re::Match m = re::compile(RATING_RE, re::IGNORECASE | re::DOTALL).search(vove::to_u32(html));
  if (!m.matched) return Val();
  const std::optional<double> value = vove::parse_float(m.group(1));
  const std::optional<long long> count = vove::parse_int(m.group(2));
  if (!value || !count) return Val();
  return vove::obj({{"value", Val(*value)}, {"count", Val(*count)}, {"source", Val(url)}});
}

}  // namespace

std::vector<Element> elements(const std::vector<std::uint32_t>& page, const std::string& head,
                              std::string (*close)(const std::vector<std::string>& head), const std::string& full,
                              std::size_t limit) {
  const int flags = re::IGNORECASE | re::DOTALL;
  const re::Regex& head_re = re::compile(head, flags);
  // Start and end of every closing tag, per closing pattern, found once.
  // A map, so that a list handed out stays where it is when another is added.
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> closes;
  auto closes_of = [&](const std::string& pattern) -> const std::vector<std::pair<std::int64_t, std::int64_t>>& {
    auto it = closes.find(pattern);
    if (it != closes.end()) return it->second;
    std::vector<std::pair<std::int64_t, std::int64_t>> list;
    for (const re::Match& m : re::compile(pattern, flags).finditer(page)) list.emplace_back(m.start(), m.end());
    return closes.emplace(pattern, std::move(list)).first->second;
  };
  std::vector<std::uint32_t> cut;  // the page up to its last closing tag, made when first needed
  std::vector<Element> out;
  std::size_t pos = 0;
  while (out.size() < limit && pos <= page.size()) {
    const re::Match m = head_re.search(page, pos);
    if (!m.matched) break;
    const auto start = static_cast<std::size_t>(m.start());
    const std::int64_t end = m.end();
    const auto& list = closes_of(close(m.texts()));
    // The lazy inner part stops at the first closing tag after the head.
    auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(end, std::int64_t(-1)));
    if (it != list.end()) {
      out.push_back(
          {m.texts(), vove::from_u32(page, static_cast<std::uint64_t>(end), static_cast<std::uint64_t>(it->first))});
      pos = static_cast<std::size_t>(it->second);
      continue;
    }
    // The preferred head runs past the last closing tag; a shorter form of
    // it might not. Only the whole pattern knows, on the page cut after that
    // tag (no match can end later), so the question costs no rescan.
    if (!full.empty() && !list.empty() && list.back().first >= static_cast<std::int64_t>(start)) {
      const auto cut_at = static_cast<std::size_t>(list.back().second);
      if (cut.size() != cut_at) cut.assign(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(cut_at));
      const re::Regex& full_re = re::compile(full, flags);
      const re::Match w = full_re.match_at(cut, start);
      if (w.matched) {
        Element e;
        const int inner = full_re.groups;
        e.head.push_back(
            vove::from_u32(cut, static_cast<std::uint64_t>(w.start()), static_cast<std::uint64_t>(w.start(inner))));
        for (int g = 1; g < full_re.groups; g++) e.head.push_back(w.group(g));
        e.inner = w.group(inner);
        out.push_back(std::move(e));
        pos = static_cast<std::size_t>(w.end());
        continue;
      }
    }
    pos = start + 1;
  }
  return out;
}

std::string text_of(const std::string& html) {
  // No tag can begin after the last ">", so the part after it is left as it
  // is: a page ending in many unclosed "<" costs no rescan per "<".
  const std::size_t last = html.rfind('>');
  std::string text = last == std::string::npos
                         ? html
                         : re::compile("<[^>]+>").sub(" ", html.substr(0, last + 1)) + html.substr(last + 1);
  text = re::compile("\\s+").sub(" ", text);
  return vove::strip(vove::html_unescape(text));
}

void add_unique(Val& record, const std::string& key, const Val& value) {
  std::vector<Val>& list = closer::lstk(record, key);
  for (const Val& v : list)
    if (same(v, value)) return;
  list.push_back(value);
}

const std::vector<std::pair<std::string, std::string>>& tools() {
  static const std::vector<std::pair<std::string, std::string>> TOOLS = {
      {"booking",
       "calendly|acuityscheduling|zocdoc|mindbody|booksy|vagaro|setmore|janeapp|nexhealth|book (an |your "
       ")?(appointment|online|now)"},
      {"ordering", "toasttab|chownow|order\\.online|order (online|now)"},
      {"google ads tag", "googleadservices|AW-\\d{6,}"},
      {"chat widget", "intercom|drift\\.com|tawk\\.to|livechat|podium"},
  };
  return TOOLS;
}

Val facts(const std::vector<Page>& pages) {
  std::vector<Val> sources;
  for (const Page& p : pages) sources.emplace_back(p.first);
  Val rec = vove::obj({{"title", Val()},
                       {"description", Val()},
                       {"headings", Val::list()},
                       {"phones", Val::list()},
                       {"emails", Val::list()},
                       {"since", Val()},
                       {"rating", Val()},
                       {"socials", Val::list()},
                       {"tools_seen", Val::list()},
                       {"tools_missing", Val::list()},
                       {"sources", Val::list(sources)}});
  const int I = re::IGNORECASE;
  for (const auto& [url, html] : pages) {
    const std::vector<std::uint32_t> cp = vove::to_u32(html);
    if (vove::get(rec, "title").is_none()) {
      const std::vector<Element> t = elements(cp, TITLE_HEAD, close_title, "", 1);
      if (!t.empty()) rec.d->set("title", Val(text_of(t.front().inner)));
    }
    if (vove::get(rec, "description").is_none()) {
      const re::Match m = re::compile(DESCRIPTION, I).search(cp);
      if (m.matched) rec.d->set("description", Val(vove::strip(vove::html_unescape(m.group(1)))));
    }
    std::vector<Val>& headings = closer::lstk(rec, "headings");
    if (headings.size() < MAX_HEADINGS) {
      for (const Element& e : elements(cp, HEADING_HEAD, close_heading, "", SIZE_MAX)) {
        const std::string h = text_of(e.inner);
        if (h.empty() || headings.size() >= MAX_HEADINGS) continue;
        bool seen = false;
        for (const Val& v : headings) seen = seen || (v.is_str() && v.s == h);
        if (!seen) headings.emplace_back(h);
      }
    }
    const std::string text = text_of(html);
    const std::vector<std::uint32_t> text_cp = vove::to_u32(text);
    for (const re::Match& m : re::compile(PHONE_RE).finditer(text_cp)) add_unique(rec, "phones", Val(m.group(0)));
    std::vector<Val>& emails = closer::lstk(rec, "emails");
    for (const re::Match& m : re::compile(EMAIL_RE).finditer(text_cp)) {
      const std::string e = vove::lower(m.group(0));
      if (ends_with(e, ".png") || ends_with(e, ".jpg") || ends_with(e, ".webp")) continue;
      bool seen = false;
      for (const Val& v : emails) seen = seen || (v.is_str() && v.s == e);
      if (!seen) emails.emplace_back(e);
    }
    const re::Match since = re::compile(SINCE_RE, I).search(text_cp);
    if (since.matched && !vove::truthy(vove::get(rec, "since"))) {
      const std::optional<long long> year = vove::parse_int(since.group(1));
      if (year) rec.d->set("since", Val(*year));
    }
    if (!vove::truthy(vove::get(rec, "rating"))) rec.d->set("rating", rating_of(html, url));
    for (const re::Match& m : re::compile(SOCIAL_RE, I).finditer(cp)) {
      std::string link = m.group(0);
      while (!link.empty() && link.back() == '/') link.pop_back();
      add_unique(rec, "socials", Val(link));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < pages.size(); i++) joined += (i ? " " : "") + pages[i].second;
  const std::vector<std::uint32_t> all = vove::to_u32(joined);
  for (const auto& [name, pattern] : tools()) {
    const bool seen = re::compile(pattern, I).search(all).matched;
    closer::lstk(rec, seen ? "tools_seen" : "tools_missing").emplace_back(name);
  }
  return rec;
}

}  // namespace vevazizov::closer_brief
