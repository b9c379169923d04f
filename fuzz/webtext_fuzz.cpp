// Fuzzes the readers of fetched web pages: the page-to-text reduction of
// "read a web page", the small HTML helpers, and the result-page readers of
// the web search. The first byte chooses the reader, the rest is the page:
//   0 html_to_text   1 decode_entities   2 strip_tags_inline
//   3 between (the rest is open, NUL, close, NUL, text)
//   4 the Brave result page   5 the DuckDuckGo result page
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/web/web.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  const int mode = data[0] % 6;
  const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (mode) {
    case 0: {
      std::string title;
      const std::string text = html_to_text(page, title);
      if (title.size() > 300) fail("title longer than its cut");
      if (text.find("\n\n\n") != std::string::npos) fail("more than one empty line in a row");
      break;
    }
    case 1:
      // Every reference is at least as long as what it stands for.
      if (decode_entities(page).size() > page.size()) fail("decoding made the text longer");
      break;
    case 2:
      if (strip_tags_inline(page).size() > page.size()) fail("stripping made the text longer");
      break;
    case 3: {
      const size_t a = page.find('\0');
      const size_t b = a == std::string::npos ? a : page.find('\0', a + 1);
      if (b == std::string::npos) return 0;
      const std::string open = page.substr(0, a), close = page.substr(a + 1, b - a - 1), text = page.substr(b + 1);
      for (size_t from : {size_t{0}, text.size() / 2, text.size(), text.size() + 1}) {
        size_t end = std::string::npos;
        const std::string got = between(text, from, open, close, 64, &end);
        if (!got.empty() && (end > text.size() || got != text.substr(end - got.size(), got.size())))
          fail("between gave text that does not end where it says");
      }
      break;
    }
    case 4: check_hits(brave_page_hits(page, 8), 8); break;
    default: check_hits(duckduckgo_hits(page, 8), 8); break;
  }
  return 0;
}
