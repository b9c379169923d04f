// Page reading to text on a 2 MB HTML page: html_to_text (comments, removed
// elements, the main region, the tag walk, references, white space and menu
// lines) against `w3m -dump` of the same file, best of N wall-clock runs each.
// w3m's figure includes its process start, which is what a caller pays too.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <algorithm>

#include "bench/bench_util.h"
#include "server/web/web.h"

namespace {

std::string page() {
  std::string s = "<!DOCTYPE html><html><head><title>News &amp; notes</title><style>p{margin:0}</style>"
                  "<script>var x = '<p>';</script></head><body><nav><ul>";
  for (int i = 0; i < 8; ++i) s += "<li><a href=\"/s" + std::to_string(i) + "\">Section</a></li>";
  s += "</ul></nav>\n";
  int i = 0;
  while (s.size() < 2000000) {
    s += "<div class=\"story\" data-id='" + std::to_string(i) + "'><h2><a href=\"/a/" + std::to_string(i) +
         "?x=1&amp;y=2\" title=\"a > b\">Story " + std::to_string(i) +
         "</a></h2>\n<p>Caf\xC3\xA9 prices rose &euro;12&nbsp;&mdash; &lt;more&gt; words, <b>bold</b> and "
         "<i>italic</i> text that fills a line of an ordinary news page.</p><table><tr><td>a</td><td>" +
         std::to_string(i) + "</td></tr></table><!-- end --></div>\n";
    ++i;
  }
  return s + "<footer>foot</footer></body></html>";
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string html = page();
  char path[] = "/tmp/page_read_benchXXXXXX.html";
  const int fd = mkstemps(path, 5);
  if (fd < 0 || write(fd, html.data(), html.size()) != static_cast<ssize_t>(html.size())) return 1;
  close(fd);
  double best_ours = 1e9, best_w3m = 1e9;
  size_t out_size = 0;
  for (int r = 0; r < runs; ++r) {
    auto t = std::chrono::steady_clock::now();
    std::string title;
    out_size = html_to_text(html, title).size();
    best_ours = std::min(best_ours, seconds_since(t));
    t = std::chrono::steady_clock::now();
    const bool ok = bench::run_quiet({"w3m", "-dump", "-T", "text/html", "-cols", "200", path});
    if (ok) best_w3m = std::min(best_w3m, seconds_since(t));
  }
  unlink(path);
  std::printf("page: %zu bytes of HTML, %zu bytes of text\n", html.size(), out_size);
  std::printf("html_to_text: %.1f ms (best of %d)\n", best_ours * 1000, runs);
  if (best_w3m < 1e9)
    std::printf("w3m -dump:    %.1f ms (best of %d)\n", best_w3m * 1000, runs);
  else
    std::printf("w3m -dump:    not available\n");
  return 0;
}
