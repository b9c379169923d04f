// Fuzzes the readers of fetched web pages: the page-to-text reduction of
// "read a web page", the small HTML helpers, and the result-page readers of
// the web search, at the sizes the fetches allow. The first byte chooses the
// reader (its low bits, below) and the size (its top bit); the rest is the page:
//   0 html_to_text   1 decode_entities   2 strip_tags_inline
//   3 between (the rest is open, NUL, close, NUL, text)
//   4 the Brave result page   5 the DuckDuckGo result page
// With the top bit set the page is a unit, NUL and a tail: the unit repeated
// up to the reader's cap (4,000,000 bytes for a page, 3,000,000 for a Brave
// result page, 2,000,000 for DuckDuckGo's), then the tail. Work that grows
// faster than the page then runs past the per-input time limit. Small pages
// are also read by the plain forms of the helpers and the result-page
// readers, which every answer must equal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/web_oracle.h"
#include "server/web/web.h"

namespace {

constexpr size_t kPageCap = 4000000;
constexpr size_t kBraveCap = 3000000;
constexpr size_t kDuckCap = 2000000;
// The plain forms are quadratic on hostile pages: they only check small ones.
constexpr size_t kOracleMax = 20000;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "webtext: %s\n", why);
  std::abort();
}

void check_hits(const std::vector<SearchHit>& hits, int count) {
  if (hits.size() > static_cast<size_t>(count)) fail("more hits than asked for");
  for (const SearchHit& h : hits) {
    if (h.url.compare(0, 4, "http") != 0) fail("a hit without a web address");
    if (h.title.size() > 200 || h.snippet.size() > 400) fail("a hit longer than its cut");
  }
}

bool same_hits(const std::vector<SearchHit>& a, const std::vector<SearchHit>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].title != b[i].title || a[i].url != b[i].url || a[i].snippet != b[i].snippet) return false;
  return true;
}

// The unit repeated up to cap bytes less the tail, then the tail.
std::string grown(const std::string& rest, size_t cap) {
  const size_t nul = rest.find('\0');
  const std::string unit = rest.substr(0, nul);
  const std::string tail = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  if (unit.empty() || tail.size() >= cap) return tail.substr(0, cap);
  std::string page;
  page.reserve(cap);
  while (page.size() + unit.size() + tail.size() <= cap) page += unit;
  return page + tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + kPageCap) return 0;
  const int mode = (data[0] & 0x7F) % 6;
  const bool grow = (data[0] & 0x80) != 0;
  std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (grow) page = grown(page, mode == 4 ? kBraveCap : mode == 5 ? kDuckCap : kPageCap);
  const bool small = page.size() <= kOracleMax;
  switch (mode) {
    case 0: {
      std::string title;
      const std::string text = html_to_text(page, title);
      if (title.size() > 300) fail("title longer than its cut");
      if (text.find("\n\n\n") != std::string::npos) fail("more than one empty line in a row");
      break;
    }
    case 1: {
      const std::string decoded = decode_entities(page);
      // Every reference is at least as long as what it stands for.
      if (decoded.size() > page.size()) fail("decoding made the text longer");
      if (small && decoded != web_oracle::oracle_decode(page)) fail("decoding differs from the plain decoder");
      break;
    }
    case 2: {
      const std::string stripped = strip_tags_inline(page);
      if (stripped.size() > page.size()) fail("stripping made the text longer");
      if (small && stripped != web_oracle::oracle_strip(page)) fail("stripping differs from the plain form");
      break;
    }
    case 3: {
      const size_t a = page.find('\0');
      const size_t b = a == std::string::npos ? a : page.find('\0', a + 1);
      if (b == std::string::npos) return 0;
      const std::string open = page.substr(0, a), close = page.substr(a + 1, b - a - 1), text = page.substr(b + 1);
      for (size_t from : {size_t{0}, text.size() / 2, text.size(), text.size() + 1}) {
        for (size_t gap : {size_t{64}, size_t{3000}}) {
          size_t end = std::string::npos;
          const std::string got = between(text, from, open, close, gap, &end);
          if (!got.empty() && (end > text.size() || got != text.substr(end - got.size(), got.size())))
            fail("between gave text that does not end where it says");
          if (small) {
            size_t want_end = std::string::npos;
            if (got != web_oracle::oracle_between(text, from, open, close, gap, &want_end) || end != want_end)
              fail("between differs from the plain cut");
          }
        }
      }
      break;
    }
    case 4: {
      const auto hits = brave_page_hits(page, 8);
      check_hits(hits, 8);
      if (small && !same_hits(hits, web_oracle::oracle_brave(page, 8))) fail("Brave hits differ from the plain reader");
      break;
    }
    default: {
      const auto hits = duckduckgo_hits(page, 8);
      check_hits(hits, 8);
      if (small && !same_hits(hits, web_oracle::oracle_duck(page, 8)))
        fail("DuckDuckGo hits differ from the plain reader");
      break;
    }
  }
  return 0;
}
