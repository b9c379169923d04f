// The web text helpers and the result-page readers on hostile pages at the
// fetch caps against plain text of the same size, in one run: 4 MiB of "&"
// (and of "&#", of "&amp;" without its ";") through decode_entities and
// strip_tags_inline, and pages of repeated result markers whose other markers
// never come through the Brave and DuckDuckGo readers. Best of N wall-clock
// runs each; the ratio to plain text of the same reader and size is printed,
// with the target (at most 3x) for "&" and for pages of bare markers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "server/web/web.h"

namespace {

constexpr size_t kSize = 4u << 20;

std::string plain_text() {
  static const char* const words[] = {"the",   "search", "result", "page",  "reads", "of",    "a",
                                      "title", "and",    "its",    "words", "web",   "shows", "every",
                                      "link",  "near",   "block",  "text,", "here.", "data"};
  std::string s;
  s.reserve(kSize);
  unsigned x = 12345;
  while (s.size() < kSize) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 20];
    s += (x >> 8) % 11 == 0 ? '\n' : ' ';
  }
  s.resize(kSize);
  return s;
}

std::string repeated(const std::string& unit) {
  std::string s;
  s.reserve(kSize + unit.size());
  while (s.size() + unit.size() <= kSize) s += unit;
  return s;
}

// Blocks that each have a link of their own and a title that strips to
// nothing, all running to one "</div>" at the end of the page.
std::string quiet_titles() {
  std::string s;
  for (int n = 0; s.size() + 80 < kSize; ++n)
    s += "<s data-type=\"web\" href=\"https://e.com/" + std::to_string(n) + "\" class=\"title\"> &nbsp;<i>";
  return s + "</div>";
}

double best_ms(int runs, const std::function<size_t()>& fn, size_t& sink) {
  double best = 1e18;
  for (int r = 0; r < runs; ++r) {
    const auto t = std::chrono::steady_clock::now();
    sink += fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string plain = plain_text();
  size_t sink = 0;
  bool all_within = true;
  std::printf("%-16s %-50s %10s %8s\n", "reader", "input (4 MiB)", "best ms", "x plain");
  // Rows marked "-" have no target: their blocks do real work (a link cut
  // and decoded per block), which plain text, read in one search, never does.
  auto row = [&](const char* reader, const char* what, double ms, double base, bool target = true) {
    const double ratio = ms / base;
    if (target && ratio > 3.0) all_within = false;
    std::printf("%-16s %-50s %10.2f %8.2f%s\n", reader, what, ms, ratio, target ? "" : "  -");
  };

  struct Text {
    const char* what;
    std::string text;
  };
  const Text texts[] = {{"\"&\" repeated", std::string(kSize, '&')},
                        {"\"&#\" repeated", repeated("&#")},
                        {"\"&amp\" repeated (no \";\")", repeated("&amp")},
                        {"\"&amp;\" repeated", repeated("&amp;")}};
  const double decode_plain = best_ms(runs, [&] { return decode_entities(plain).size(); }, sink);
  row("decode_entities", "plain text", decode_plain, decode_plain);
  for (const Text& t : texts)
    row("decode_entities", t.what, best_ms(runs, [&] { return decode_entities(t.text).size(); }, sink), decode_plain);
  const double strip_plain = best_ms(runs, [&] { return strip_tags_inline(plain).size(); }, sink);
  row("strip_tags", "plain text", strip_plain, strip_plain);
  row("strip_tags", texts[0].what, best_ms(runs, [&] { return strip_tags_inline(texts[0].text).size(); }, sink),
      strip_plain);

  const Text brave[] = {
      {"data-type=\"web\" repeated", repeated("data-type=\"web\"")},
      {"... with a link, title never closed", repeated("data-type=\"web\" href=\"https://a\" class=\"title")},
      {"... one link, one title end at the end", repeated("data-type=\"web\" href=\"https://a\" class=\"title\">T ") +
                                                     "</div>"},
      {"... own links, empty titles, one end at the end", quiet_titles()},
  };
  const double brave_plain = best_ms(runs, [&] { return brave_page_hits(plain, 10).size(); }, sink);
  row("brave page", "plain text", brave_plain, brave_plain);
  for (const Text& t : brave)
    row("brave page", t.what, best_ms(runs, [&] { return brave_page_hits(t.text, 10).size(); }, sink), brave_plain,
        &t == &brave[0]);
  const Text duck[] = {
      {"class=\"result__a\" repeated", repeated("class=\"result__a\"")},
      {"... with a non-web link, title never closed", repeated("class=\"result__a\" href=\"ftp://a\">T ")},
  };
  const double duck_plain = best_ms(runs, [&] { return duckduckgo_hits(plain, 10).size(); }, sink);
  row("duckduckgo page", "plain text", duck_plain, duck_plain);
  for (const Text& t : duck)
    row("duckduckgo page", t.what, best_ms(runs, [&] { return duckduckgo_hits(t.text, 10).size(); }, sink),
        duck_plain, &t == &duck[0]);
  std::printf("every input with a target within 3x of plain text: %s (checksum %zu)\n", all_within ? "yes" : "no", sink);
  return all_within ? 0 : 1;
}
