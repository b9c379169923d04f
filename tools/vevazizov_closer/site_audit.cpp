// One public page at a time, live through the runtime's guarded GET or
// replayed from a folder of saved pages, and the audit of a lead's home page
// into scored gaps: what a small business lacks that a seller can offer.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/html.h"
#include "runtime/net.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_closer/leads.h"

namespace vevazizov::closer_prospect {

using vove::Val;

const char* const UA = "ZolvaProspector/1.0 (+mailto:tools@zolva.dev; one public page per site)";

const char* const NEEDS_BOOKING = "dent|chiro|spa|salon|yoga|gym|fitness|clinic|physio|therapy|vet|groom|barber|studio|med";
const char* const NEEDS_ORDERING = "bakery|cafe|coffee|restaurant|pizza|deli|kitchen|bar\\b|food|catering";
const char* const BOOKING =
    "calendly\\.com|acuityscheduling\\.com|zocdoc\\.com|mindbodyonline\\.com|booksy\\.com|vagaro\\.com|"
    "squareup\\.com/appointments|square\\.site/book|setmore\\.com|simplybook\\.me|schedulicity\\.com|janeapp\\.com|"
    "nexhealth\\.com|localmed\\.com|opencare\\.com|"
    "book (an |your )?(appointment|online|now|a class)|schedule (an |your )?(appointment|visit)|"
    "request (an )?appointment|booking";
const char* const ORDERING =
    "toasttab\\.com|order\\.online|square\\.site|chownow\\.com|olo\\.com|doordash\\.com|ubereats\\.com|"
    "grubhub\\.com|order (online|now|ahead|pickup)";
const char* const VIEWPORT = "<meta[^>]+name=[\"']viewport[\"'][^>]*>";
const char* const ADS =
    "googleadservices\\.com|AW-\\d{6,}|gtag\\(\\s*['\"]config['\"]\\s*,\\s*['\"]AW-|doubleclick\\.net";
const char* const REVIEWS = "aggregateRating|reviewCount|testimonial|reviews|elfsight|birdeye|podium|trustindex";
const char* const TITLE = "<title[^>]*>(.*?)</title>";

namespace {

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Fetched replay(const std::string& url, const std::string& pages) {
  const vove::urlp::SplitResult parts = vove::urlp::urlsplit(url, "");
  std::string path = parts.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::replace(path.begin(), path.end(), '/', '_');
  const std::string key = vove::lower(parts.netloc) + path;
  Fetched f;
  const std::string page = vove::path_join(pages, key + ".html");
  if (!regular_file(page)) {
    f.error = "<urlopen error [Errno -2] Name or service not known>";
    return f;
  }
  f.ok = true;
  f.body = vove::decode_utf8_replace(vove::read_text(page, false, true));
  const std::string secs = vove::path_join(pages, key + ".secs");
  f.seconds = 0.25;
  if (regular_file(secs)) {
    const std::string text = vove::read_text(secs, false, true);
    f.seconds = std::strtod(text.c_str(), nullptr);
  }
  return f;
}

// Whether "</title>" begins at p (p + 8 <= size), in any ASCII letter case.
bool close_title_at(const std::string& page, std::size_t p) {
  static const char TAG[] = "</title>";
  for (std::size_t k = 0; k < 8; k++) {
    char c = page[p + k];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != TAG[k]) return false;
  }
  return true;
}

// Where the last "</title>" begins, in any ASCII letter case. The title is
// near the top of a page, so the whole page is passed over from the end:
// sixteen places at a time, where "<", "/" and a "t" of either case stand.
std::size_t last_close_title(const std::string& page) {
  if (page.size() < 8) return std::string::npos;
  std::size_t p = page.size() - 8 + 1;  // places not yet looked at: [0, p)
#if defined(__SSE2__)
  const char* s = page.data();
  const __m128i lt = _mm_set1_epi8('<'), slash = _mm_set1_epi8('/'), t = _mm_set1_epi8('t');
  const __m128i case_bit = _mm_set1_epi8(0x20);
  while (p >= 16) {
    const std::size_t k = p - 16;  // k + 17 < size: the three loads stay inside
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)), lt);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 1)), slash);
    const __m128i c =
        _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 2)), case_bit), t);
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), c))); m;) {
      const unsigned top = 31u - static_cast<unsigned>(__builtin_clz(m));
      if (close_title_at(page, k + top)) return k + top;
      m &= ~(1u << top);
    }
    p = k;
  }
#endif
  while (p-- > 0)
    if (page[p] == '<' && close_title_at(page, p)) return p;
  return std::string::npos;
}

}  // namespace

std::string reason(std::int64_t status) {
  static const std::map<std::int64_t, std::string> PHRASES = {
      {400, "Bad Request"},          {401, "Unauthorized"},       {402, "Payment Required"},
      {403, "Forbidden"},            {404, "Not Found"},          {405, "Method Not Allowed"},
      {406, "Not Acceptable"},       {408, "Request Timeout"},    {410, "Gone"},
      {429, "Too Many Requests"},    {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"},          {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto it = PHRASES.find(status);
  return it == PHRASES.end() ? std::string() : it->second;
}

Fetched fetch_page(const std::string& url, const std::string& user_agent, long timeout) {
  const char* offline = std::getenv("ZOLVA_TOOL_OFFLINE");
  const char* pages = std::getenv("ZOLVA_TOOL_PAGES");
  if (offline && std::string(offline) == "1" && pages && *pages) return replay(url, pages);

  const auto start = std::chrono::steady_clock::now();
  const vevazizov::HttpResp r =
      vevazizov::http_get(url, {"User-Agent: " + user_agent, "Accept: text/html"}, timeout);
  Fetched f;
  f.seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
              1e9;
  if (!r.error.empty()) {
    f.error = "<urlopen error " + r.error + ">";
  } else if (r.status < 400) {
    f.ok = true;
    f.body = vove::decode_utf8_replace(r.body.substr(0, MAX_PAGE_BYTES));
  } else {
    f.error = "HTTP Error " + std::to_string(r.status) + ": " + reason(r.status);
  }
  return f;
}

std::string with_scheme(std::string url) {
  if (!vove::re::compile("^https?://").search(vove::to_u32(url)).matched) url = "https://" + url;
  return url;
}

Fetched fetch(std::string url, long timeout) { return fetch_page(with_scheme(std::move(url)), UA, timeout); }

bool rx(const std::string& pattern, const std::string& text, int flags) {
  return vove::re::compile(pattern, flags).search(vove::to_u32(text)).matched;
}

std::pair<std::int64_t, std::string> gap_info(const std::string& key) {
  static const std::map<std::string, std::pair<std::int64_t, std::string>> GAPS = {
      {"no-site", {4, "No website found"}},
      {"no-booking", {3, "No online booking"}},
      {"not-mobile", {3, "Site not mobile-friendly"}},
      {"slow", {2, "Site loads in %.0f s"}},
      {"no-ads", {2, "No Google Ads tag on the site"}},
      {"no-ordering", {2, "No online ordering"}},
      {"no-reviews", {1, "No reviews on site"}}};
  return GAPS.at(key);
}

Val gap_val(const std::string& key, std::optional<double> seconds) {
  auto [score, why] = gap_info(key);
  if (seconds) why = vove::replace_all(why, "%.0f", vove::fmt_f(*seconds, 0));
  return vove::obj({{"key", Val(key)}, {"score", Val(static_cast<long long>(score))}, {"why", Val(why)}});
}

std::pair<Val, Val> analyze(const std::optional<std::string>& html, std::optional<double> seconds,
                            const std::string& type) {
  if (!html) return {Val::list({gap_val("no-site", std::nullopt)}), Val()};
  const int I = vove::re::IGNORECASE;
  const std::string& page = *html;
  // The page is searched as it is: an ASCII page in place, another one
  // byte per code point when it can be, and never decoded when a literal
  // every match begins with is absent.
  auto on_page = [&](const char* pattern) { return vove::re::search(pattern, page, I).matched; };
  std::vector<Val> gaps;
  if (rx(NEEDS_BOOKING, type, I) && !on_page(BOOKING)) gaps.push_back(gap_val("no-booking", seconds));
  if (rx(NEEDS_ORDERING, type, I) && !on_page(ORDERING)) gaps.push_back(gap_val("no-ordering", seconds));
  if (!on_page(VIEWPORT)) gaps.push_back(gap_val("not-mobile", seconds));
  if (seconds && *seconds >= 4.0) gaps.push_back(gap_val("slow", seconds));
  if (!on_page(ADS)) gaps.push_back(gap_val("no-ads", seconds));
  if (!on_page(REVIEWS)) gaps.push_back(gap_val("no-reviews", seconds));

  // A title can only end at a closing tag, so the text after the last one is
  // never searched: a page of unclosed title tags cannot make the scan
  // quadratic.
  Val title;
  const std::size_t close = last_close_title(page);
  if (close != std::string::npos) {
    const vove::re::Match m = vove::re::search(TITLE, page.substr(0, close + 8), I | vove::re::DOTALL);
    if (m.matched) title = Val(vove::strip(vove::html_unescape(vove::re::compile("\\s+").sub(" ", m.group(1)))));
  }
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const Val& a, const Val& b) { return vove::get(a, "score").i > vove::get(b, "score").i; });
  return {Val::list(gaps), title};
}

Val audit(const std::string& url, const std::string& type) {
  const Fetched f = fetch(url, 15);
  Val rec = Val::dict();
  rec.d->set("url", Val(url));
  if (f.ok) {
    auto [gaps, title] = analyze(f.body, f.seconds, type);
    rec.d->set("ok", Val(true));
    rec.d->set("gaps", gaps);
    rec.d->set("title", title);
    double shown = f.seconds;
    if (std::isfinite(shown)) shown = vove::parse_float(vove::fmt_f(shown, 1)).value_or(shown);
    rec.d->set("seconds", Val(shown));
  } else {
    rec.d->set("ok", Val(false));
    rec.d->set("error", Val(vove::cpslice(f.error, 0, 120)));
    rec.d->set("gaps", analyze(std::nullopt, std::nullopt, "").first);
    rec.d->set("title", Val());
    rec.d->set("seconds", Val());
  }
  return rec;
}

}  // namespace vevazizov::closer_prospect
