// Fuzzes the text search: a user's query (a regular expression or plain
// text) compiled as the search compiles it, run over a file's content. The
// first byte holds the flags (1 regex, 2 case-sensitive, 4 whole word); then
// the query up to a NUL byte, then the content. Every hit must lie inside its
// line, and a plain query must find exactly what its escaped pattern finds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/ide/search.h"

namespace {

[[noreturn]] void fail(const char* why, const std::string& query) {
  std::fprintf(stderr, "ecma_regex: %s (query %s)\n", why, query.c_str());
  std::abort();
}

void check_hits(const std::vector<TextHit>& hits, const std::string& content, const std::string& query) {
  size_t last_line = 0;
  for (const TextHit& h : hits) {
    if (h.line <= last_line) fail("hits out of line order", query);
    last_line = h.line;
    if (h.text_at > content.size() || h.text_len > content.size() - h.text_at) fail("line outside the content", query);
    if (h.col > h.text_len || h.len > h.text_len - h.col) fail("hit outside its line", query);
    if (h.text_len > 4000) fail("a line over 4,000 bytes was searched", query);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 20000) return 0;
  const unsigned flags = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  if (nul == std::string::npos || nul == 0 || nul > 500) return 0;
  const std::string query = rest.substr(0, nul), content = rest.substr(nul + 1);
  const bool regex = flags & 1, icase = !(flags & 2), word = flags & 4;
  static RxMatcher matcher;
  std::string scratch;

  TextQuery q;
  if (!make_text_query(q, query, regex, icase, word)) {
    if (!regex) fail("a plain query did not compile", query);
    return 0;
  }
  std::vector<TextHit> hits;
  const ScanEnd end = search_text(q, content, 200, 0, matcher, scratch, hits);
  check_hits(hits, content, query);
  if (end != ScanEnd::Full && hits.size() >= 200) fail("a full search did not say so", query);
  if (regex) return 0;

  TextQuery as_pattern;
  if (!make_text_query(as_pattern, escape_query(query), true, icase, word)) fail("an escaped query did not compile", query);
  std::vector<TextHit> pattern_hits;
  if (search_text(as_pattern, content, 200, 0, matcher, scratch, pattern_hits) == ScanEnd::Stopped) return 0;
  if (pattern_hits.size() != hits.size()) fail("plain and escaped pattern found different numbers of hits", query);
  for (size_t i = 0; i < hits.size(); ++i)
    if (hits[i].line != pattern_hits[i].line || hits[i].col != pattern_hits[i].col ||
        hits[i].len != pattern_hits[i].len)
      fail("plain and escaped pattern found different hits", query);
  return 0;
}
